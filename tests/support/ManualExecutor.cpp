#include "tests/support/ManualExecutor.h"

#include <atomic>
#include <functional>
#include <map>
#include <stdexcept>
#include <utility>

namespace druvel::testsupport {

namespace {

class ManualQueue;

struct Entry {
    std::weak_ptr<ManualQueue> queue;
    std::function<void()> work;
    std::shared_ptr<std::atomic<bool>> cancelled;
};

} // namespace

struct ManualExecutor::Shared {
    std::shared_ptr<FakeMonotonicClock> clock;
    // (deadline, posting sequence) → entry.
    std::map<std::pair<std::uint64_t, std::uint64_t>, Entry> entries;
    std::uint64_t nextSequence = 0;
    const ManualQueue* current = nullptr;

    void add(std::uint64_t deadline, Entry entry) {
        entries.emplace(std::make_pair(deadline, nextSequence++), std::move(entry));
    }

    bool live(const Entry& entry) const { return !entry.cancelled->load() && !entry.queue.expired(); }

    // The earliest live entry, dropping dead ones on the way.
    std::map<std::pair<std::uint64_t, std::uint64_t>, Entry>::iterator first() {
        while (!entries.empty() && !live(entries.begin()->second)) {
            entries.erase(entries.begin());
        }
        return entries.begin();
    }

    // Takes the entry out, moves time to its deadline and runs it.
    void runEntry(std::map<std::pair<std::uint64_t, std::uint64_t>, Entry>::iterator it) {
        if (it->first.first > clock->now()) {
            clock->set(it->first.first);
        }
        auto queue = it->second.queue.lock();
        auto work = std::move(it->second.work);
        entries.erase(it);
        run(queue.get(), work);
    }

    void run(const ManualQueue* queue, const std::function<void()>& work) {
        auto* previous = std::exchange(current, queue);
        try {
            work();
        } catch (...) {
            current = previous;
            throw;
        }
        current = previous;
    }
};

namespace {

class ManualWorkItem final : public platform::WorkItem {
public:
    explicit ManualWorkItem(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
    void cancel() override { cancelled_->store(true); }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

class ManualQueue final : public platform::SerialQueue, public std::enable_shared_from_this<ManualQueue> {
public:
    ManualQueue(std::shared_ptr<ManualExecutor::Shared> shared, std::string label)
        : shared_(std::move(shared)), label_(std::move(label)) {}

    std::string_view label() const override { return label_; }

    void post(std::function<void()> work) override { postAt(shared_->clock->now(), std::move(work)); }

    std::shared_ptr<platform::WorkItem> postAfter(std::chrono::microseconds delay,
                                                  std::function<void()> work) override {
        const std::uint64_t now = shared_->clock->now();
        std::uint64_t deadline = now;
        if (delay.count() > 0) {
            const auto step = static_cast<std::uint64_t>(delay.count());
            deadline = step > UINT64_MAX - now ? UINT64_MAX : now + step;
        }
        return postAt(deadline, std::move(work));
    }

    bool isCurrent() const override { return shared_->current == this; }

    void runSync(std::function<void()> work) override { shared_->run(this, work); }

private:
    std::shared_ptr<platform::WorkItem> postAt(std::uint64_t deadline, std::function<void()> work) {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        shared_->add(deadline, Entry{weak_from_this(), std::move(work), cancelled});
        return std::make_shared<ManualWorkItem>(std::move(cancelled));
    }

    std::shared_ptr<ManualExecutor::Shared> shared_;
    std::string label_;
};

} // namespace

ManualExecutor::ManualExecutor(std::uint64_t startMicroseconds)
    : shared_(std::make_shared<Shared>()), clock_(std::make_shared<FakeMonotonicClock>(startMicroseconds)) {
    shared_->clock = clock_;
}

ManualExecutor::~ManualExecutor() {
    // Work still queued may hold the queues; dropping it here breaks that cycle.
    auto entries = std::move(shared_->entries);
    entries.clear();
}

std::shared_ptr<platform::SerialQueue> ManualExecutor::makeQueue(std::string label) {
    return std::make_shared<ManualQueue>(shared_, std::move(label));
}

std::uint64_t ManualExecutor::now() const {
    return clock_->now();
}

std::size_t ManualExecutor::runUntilIdle() {
    return advanceTo(now());
}

std::size_t ManualExecutor::advance(std::uint64_t microseconds) {
    const std::uint64_t start = now();
    return advanceTo(microseconds > UINT64_MAX - start ? UINT64_MAX : start + microseconds);
}

std::size_t ManualExecutor::advanceTo(std::uint64_t microseconds) {
    if (microseconds < now()) {
        throw std::invalid_argument("virtual time cannot go backwards");
    }
    std::size_t ran = 0;
    for (auto it = shared_->first(); it != shared_->entries.end() && it->first.first <= microseconds;
         it = shared_->first()) {
        shared_->runEntry(it);
        ++ran;
    }
    clock_->set(microseconds);
    return ran;
}

bool ManualExecutor::runNext() {
    auto it = shared_->first();
    if (it == shared_->entries.end()) {
        return false;
    }
    shared_->runEntry(it);
    return true;
}

std::size_t ManualExecutor::pendingCount() const {
    std::size_t count = 0;
    for (const auto& [key, entry] : shared_->entries) {
        count += shared_->live(entry) ? 1 : 0;
    }
    return count;
}

std::optional<std::uint64_t> ManualExecutor::nextDeadline() const {
    for (const auto& [key, entry] : shared_->entries) {
        if (shared_->live(entry)) {
            return key.first;
        }
    }
    return std::nullopt;
}

} // namespace druvel::testsupport
