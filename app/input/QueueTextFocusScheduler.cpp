#include "app/input/QueueTextFocusScheduler.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace druvel::input {

namespace {

class QueueItem final : public TextFocusCancellable {
public:
    explicit QueueItem(std::shared_ptr<platform::WorkItem> item) : item_(std::move(item)) {}
    void cancel() override { item_->cancel(); }

private:
    std::shared_ptr<platform::WorkItem> item_;
};

} // namespace

QueueTextFocusScheduler::QueueTextFocusScheduler(std::shared_ptr<protocol::MonotonicClock> clock)
    : clock_(std::move(clock)) {}

std::shared_ptr<TextFocusCancellable> QueueTextFocusScheduler::schedule(double delaySeconds, platform::SerialQueue& queue,
                                                                        std::function<void()> work) {
    // Whole microseconds, rounded up so that work never runs before its time; NaN and negative
    // delays count as 0, and a delay beyond an hour (never asked for) is held at an hour.
    double micros = std::isfinite(delaySeconds) || delaySeconds > 0 ? std::ceil(delaySeconds * 1e6) : 0;
    if (!(micros > 0)) {
        micros = 0;
    }
    if (micros > 3.6e9) {
        micros = 3.6e9;
    }
    return std::make_shared<QueueItem>(
        queue.postAfter(std::chrono::microseconds(static_cast<std::int64_t>(micros)), std::move(work)));
}

double QueueTextFocusScheduler::now() { return static_cast<double>(clock_->now()) / 1e6; }

std::uint64_t QueueTextFocusScheduler::UptimeClock::now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000u;
}

} // namespace druvel::input
