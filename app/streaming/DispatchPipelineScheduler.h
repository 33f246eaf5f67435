#pragma once

#include "app/streaming/PipelineScheduling.h"
#include "platform/SerialQueue.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace druvel::streaming {

// The production PipelineScheduling: delayed work posted on the given serial queue, the delay
// limited to maxDelayMicroseconds (about 35 minutes). Keeps no state.
struct DispatchPipelineScheduler final : PipelineScheduling {
    static constexpr std::uint64_t maxDelayMicroseconds = 2'147'483'647;

    // The handle of one scheduled piece of work.
    struct Timer final : PipelineTimer {
        explicit Timer(std::shared_ptr<platform::WorkItem> item) : item(std::move(item)) {}
        void cancel() override { item->cancel(); }

        std::shared_ptr<platform::WorkItem> item;
    };

    std::shared_ptr<PipelineTimer> schedule(std::uint64_t delayMicroseconds, platform::SerialQueue& queue,
                                            std::function<void()> handler) override;
};

} // namespace druvel::streaming
