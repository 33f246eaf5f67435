#include "transport/SerialQueueTransportTimer.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace druvel::transport {

SerialQueueTransportTimer::SerialQueueTransportTimer(std::shared_ptr<platform::SerialQueue> queue,
                                                     std::shared_ptr<protocol::MonotonicClock> clock,
                                                     std::function<void()> handler)
    : queue_(std::move(queue)), clock_(std::move(clock)), state_(std::make_shared<State>()) {
    state_->handler = std::move(handler);
}

SerialQueueTransportTimer::~SerialQueueTransportTimer() {
    if (state_->pending) {
        state_->pending->cancel();
    }
}

std::uint64_t SerialQueueTransportTimer::delayFor(std::uint64_t deadline, std::uint64_t now) {
    const std::uint64_t delay = deadline > now ? deadline - now : 0;
    return std::min(delay, maxDelay);
}

void SerialQueueTransportTimer::arm(std::uint64_t deadline) {
    State& state = *state_;
    if (state.cancelled) {
        return;
    }
    if (state.pending) {
        state.pending->cancel();
    }
    state.generation += 1;
    const std::uint64_t generation = state.generation;
    const std::uint64_t delay = delayFor(deadline, clock_->now());
    std::weak_ptr<State> weak = state_;
    state.pending = queue_->postAfter(std::chrono::microseconds(static_cast<std::int64_t>(delay)),
                                      [weak = std::move(weak), generation] {
                                          // Held for the whole call: the handler may destroy the timer.
                                          const std::shared_ptr<State> state = weak.lock();
                                          if (!state || state->cancelled || state->generation != generation) {
                                              return;
                                          }
                                          state->pending.reset();
                                          state->handler();
                                      });
}

void SerialQueueTransportTimer::cancel() {
    State& state = *state_;
    if (state.cancelled) {
        return;
    }
    state.cancelled = true;
    if (state.pending) {
        state.pending->cancel();
        state.pending.reset();
    }
}

} // namespace druvel::transport
