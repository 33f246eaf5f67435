#include "app/streaming/DispatchPipelineScheduler.h"

#include <algorithm>
#include <chrono>

namespace druvel::streaming {

std::shared_ptr<PipelineTimer> DispatchPipelineScheduler::schedule(std::uint64_t delayMicroseconds,
                                                                   platform::SerialQueue& queue,
                                                                   std::function<void()> handler) {
    const auto delay = static_cast<std::int64_t>(std::min(delayMicroseconds, maxDelayMicroseconds));
    return std::make_shared<Timer>(queue.postAfter(std::chrono::microseconds(delay), std::move(handler)));
}

} // namespace druvel::streaming
