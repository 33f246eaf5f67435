#include "platform/AsioSerialQueue.h"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>

namespace druvel::platform {

struct AsioSerialQueue::State {
    // shutdown() destroys the handlers still queued without running them; Asio keeps it protected.
    struct Context : asio::io_context {
        Context() : asio::io_context(1) {}
        using asio::io_context::shutdown;
    };

    Context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::mutex lock;
    bool stopped = false; // under lock: nothing may be posted any more

    // Posts unless the queue has stopped; returns whether it posted.
    template <class F>
    bool postUnlessStopped(F&& f) {
        std::lock_guard hold(lock);
        if (stopped) {
            return false;
        }
        asio::post(io, std::forward<F>(f));
        return true;
    }
};

namespace {

// A delayed item: the timer lives on the queue and is touched only there; cancel() may come from
// any thread, so it sets a flag and hands the timer's cancellation to the queue.
class AsioWorkItem final : public WorkItem, public std::enable_shared_from_this<AsioWorkItem> {
public:
    // The item keeps the queue's state (and so the io_context its timer belongs to) alive: a
    // caller may hold the item longer than the queue. The state is declared before the timer so
    // that it outlives it.
    AsioWorkItem(std::shared_ptr<AsioSerialQueue::State> state, std::function<void()> work)
        : state_(std::move(state)), timer_(state_->io), work_(std::move(work)) {}

    void cancel() override {
        if (cancelled_.exchange(true)) {
            return;
        }
        // Release the timer and the work early; a far deadline would otherwise keep both alive
        // until it passed.
        state_->postUnlessStopped([self = shared_from_this()] {
            self->timer_.cancel();
            self->work_ = nullptr;
        });
    }

    // On the queue.
    void start(std::chrono::microseconds delay) {
        timer_.expires_after(delay);
        timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
            if (!error) {
                self->fire();
            }
        });
    }

    // On the queue.
    void fire() {
        if (cancelled_.load()) {
            return;
        }
        auto work = std::move(work_);
        work_ = nullptr;
        if (work) {
            work();
        }
    }

private:
    std::shared_ptr<AsioSerialQueue::State> state_;
    asio::steady_timer timer_;
    std::function<void()> work_;
    std::atomic<bool> cancelled_{false};
};

} // namespace

AsioSerialQueue::AsioSerialQueue(std::string label) : label_(std::move(label)), state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_] {
        state->io.run();
        // Stopped: what is still queued is dropped, which also breaks any cycle between a queued
        // handler and the state it holds.
        state->io.shutdown();
    });
}

AsioSerialQueue::~AsioSerialQueue() {
    {
        std::lock_guard hold(state_->lock);
        state_->stopped = true;
    }
    state_->io.stop();
    if (thread_.get_id() == std::this_thread::get_id()) {
        // The thread keeps the state alive until io.run() returns after the current item.
        thread_.detach();
    } else {
        thread_.join();
    }
}

void AsioSerialQueue::post(std::function<void()> work) {
    asio::post(state_->io, std::move(work));
}

std::shared_ptr<WorkItem> AsioSerialQueue::postAfter(std::chrono::microseconds delay, std::function<void()> work) {
    auto item = std::make_shared<AsioWorkItem>(state_, std::move(work));
    if (delay.count() <= 0) {
        // Due now: in posting order with plain work.
        asio::post(state_->io, [item] { item->fire(); });
        return item;
    }
    delay = std::min(delay, maximumDelay);
    // The timer is started on the queue so that it is only ever touched there.
    asio::post(state_->io, [item, delay] { item->start(delay); });
    return item;
}

bool AsioSerialQueue::isCurrent() const {
    return state_->io.get_executor().running_in_this_thread();
}

void AsioSerialQueue::runSync(std::function<void()> work) {
    if (isCurrent()) {
        work();
        return;
    }
    std::packaged_task<void()> task(std::move(work));
    auto done = task.get_future();
    asio::post(state_->io, [&task] { task(); });
    done.get();
}

asio::io_context& AsioSerialQueue::ioContext() {
    return state_->io;
}

} // namespace druvel::platform
