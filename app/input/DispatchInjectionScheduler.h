#pragma once

#include "app/input/InjectionScheduling.h"
#include "platform/SerialQueue.h"

#include <memory>

namespace druvel::input {

// The production InjectionScheduling: one-shot work on `queue` (the injector's). The queue counts
// in microseconds: a delay is rounded up to the next whole microsecond, so a timer never fires
// early, and limited to the queue's longest delay.
class DispatchInjectionScheduler final : public InjectionScheduling {
public:
    explicit DispatchInjectionScheduler(std::shared_ptr<platform::SerialQueue> queue);

    // The handle of one scheduled handler.
    class Timer final : public InjectionTimer {
    public:
        explicit Timer(std::shared_ptr<platform::WorkItem> source) : source_(std::move(source)) {}
        void cancel() override { source_->cancel(); }

    private:
        std::shared_ptr<platform::WorkItem> source_;
    };

    std::shared_ptr<InjectionTimer> schedule(std::uint64_t afterNanoseconds, std::function<void()> handler) override;

private:
    std::shared_ptr<platform::SerialQueue> queue_;
};

} // namespace druvel::input
