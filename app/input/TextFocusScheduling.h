#pragma once

#include "platform/SerialQueue.h"
#include "protocol/MonotonicClock.h"

#include <functional>
#include <memory>

namespace druvel::input {

class TextFocusCancellable {
public:
    virtual ~TextFocusCancellable() = default;
    // Work that has not started does not run.
    virtual void cancel() = 0;
};

// Delayed work and the clock of the text-focus monitor, in seconds.
class TextFocusScheduling {
public:
    virtual ~TextFocusScheduling() = default;
    // Runs `work` once on `queue` after `delaySeconds` (a negative delay counts as 0).
    virtual std::shared_ptr<TextFocusCancellable> schedule(double delaySeconds, platform::SerialQueue& queue,
                                                           std::function<void()> work) = 0;
    // Seconds of a monotonic clock.
    virtual double now() = 0;
};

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
