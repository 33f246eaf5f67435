#include "app/input/DispatchInjectionScheduler.h"

#include <chrono>
#include <limits>
#include <utility>

namespace druvel::input {

DispatchInjectionScheduler::DispatchInjectionScheduler(std::shared_ptr<platform::SerialQueue> queue)
    : queue_(std::move(queue)) {}

std::shared_ptr<InjectionTimer> DispatchInjectionScheduler::schedule(std::uint64_t afterNanoseconds,
                                                                     std::function<void()> handler) {
    // Capped at the largest signed 64-bit count of nanoseconds; the queue clamps further.
    constexpr std::uint64_t largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::uint64_t nanoseconds = afterNanoseconds > largest ? largest : afterNanoseconds;
    const auto microseconds = static_cast<std::int64_t>(nanoseconds / 1000 + (nanoseconds % 1000 != 0 ? 1 : 0));
    return std::make_shared<Timer>(queue_->postAfter(std::chrono::microseconds(microseconds), std::move(handler)));
}

} // namespace druvel::input
