#pragma once

#include "hostcore/SessionScheduling.h"
#include "platform/SerialQueue.h"

#include <functional>
#include <memory>

namespace druvel::hostcore {

// The production SessionScheduling: delayed work posted on the given serial queue. Keeps no state
// and may be called from any thread.
struct DispatchSessionScheduler final : SessionScheduling {
    // The handle of one scheduled piece of work.
    struct Item final : SessionCancellable {
        explicit Item(std::shared_ptr<platform::WorkItem> item) : item(std::move(item)) {}
        void cancel() override { item->cancel(); }

        std::shared_ptr<platform::WorkItem> item;
    };

    // A delay of zero or less, or not a number, runs the work as soon as the queue gets to it.
    std::shared_ptr<SessionCancellable> schedule(double delaySeconds, platform::SerialQueue& queue,
                                                 std::function<void()> work) override;
};

} // namespace druvel::hostcore
