#pragma once

#include <functional>
#include <memory>

namespace druvel::platform {
class SerialQueue;
}

namespace druvel::hostcore {

// A scheduled piece of the controller's delayed work.
class SessionCancellable {
public:
    virtual ~SessionCancellable() = default;

    // Work not yet started never runs; cancelling work that ran, or cancelling twice, does nothing.
    virtual void cancel() = 0;
};

// The controller's timers: delays in seconds, work run on the given queue.
class SessionScheduling {
public:
    virtual ~SessionScheduling() = default;

    // Runs the work once on the queue after the delay; a delay of zero or less (or not a number)
    // runs it as soon as the queue gets to it.
    virtual std::shared_ptr<SessionCancellable> schedule(double delaySeconds, platform::SerialQueue& queue,
                                                         std::function<void()> work) = 0;
};

} // namespace druvel::hostcore
