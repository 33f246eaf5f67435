#include "hostcore/DispatchSessionScheduler.h"

#include "platform/Saturating.h"

#include <chrono>
#include <cstdint>

namespace druvel::hostcore {

std::shared_ptr<SessionCancellable> DispatchSessionScheduler::schedule(double delaySeconds,
                                                                       platform::SerialQueue& queue,
                                                                       std::function<void()> work) {
    // Seconds to whole microseconds; below zero and NaN count as zero, and a delay too long for
    // the type stays the longest one rather than wrapping into the past.
    const double seconds = delaySeconds > 0 ? delaySeconds : 0.0;
    const auto microseconds = platform::clampToInteger<std::int64_t>(seconds * 1'000'000.0);
    return std::make_shared<Item>(queue.postAfter(std::chrono::microseconds(microseconds), std::move(work)));
}

} // namespace druvel::hostcore
