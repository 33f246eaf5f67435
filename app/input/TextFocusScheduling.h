#pragma once

#include "platform/SerialQueue.h"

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

} // namespace druvel::input
