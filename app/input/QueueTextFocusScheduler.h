#pragma once

#include "app/input/TextFocusScheduling.h"
#include "protocol/MonotonicClock.h"

#include <memory>

namespace druvel::input {

// Schedules through the serial queue's own delayed work; time from a monotonic clock in
// microseconds (the host's uptime clock, or a test's virtual clock).
class QueueTextFocusScheduler final : public TextFocusScheduling {
public:
    explicit QueueTextFocusScheduler(std::shared_ptr<protocol::MonotonicClock> clock);

    std::shared_ptr<TextFocusCancellable> schedule(double delaySeconds, platform::SerialQueue& queue,
                                                   std::function<void()> work) override;
    double now() override;

    // CLOCK_MONOTONIC in microseconds.
    class UptimeClock final : public protocol::MonotonicClock {
    public:
        std::uint64_t now() override;
    };

private:
    std::shared_ptr<protocol::MonotonicClock> clock_;
};

} // namespace druvel::input
