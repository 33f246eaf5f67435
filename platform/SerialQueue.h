#pragma once

// One serial execution context: work runs one item at a time, in the order it was posted, on the
// queue's own thread. Every queue of the host (transport, controller, pipelines, input, clipboard,
// ...) is one of these; production queues run on Asio (AsioSerialQueue), tests run them on virtual
// time (testsupport::ManualExecutor).

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace druvel::platform {

// A handle to work posted with a delay.
class WorkItem {
public:
    virtual ~WorkItem() = default;
    // The work never runs once this returns, unless it is already running. Idempotent; callable
    // from any thread.
    virtual void cancel() = 0;
};

class SerialQueue {
public:
    virtual ~SerialQueue() = default;

    virtual std::string_view label() const = 0;

    // Runs `work` on the queue after everything posted before it.
    virtual void post(std::function<void()> work) = 0;

    // Runs `work` on the queue once `delay` has passed; a zero or negative delay runs it when the
    // queue reaches it, after work already due. Work due at the same time runs in posting order.
    virtual std::shared_ptr<WorkItem> postAfter(std::chrono::microseconds delay, std::function<void()> work) = 0;

    // Whether the calling code is running on this queue.
    virtual bool isCurrent() const = 0;

    // Runs `work` on the queue and waits until it has run; an exception it throws reaches the
    // caller. Called on the queue itself it runs `work` directly. Never call it from a queue that
    // the target queue may itself wait on.
    virtual void runSync(std::function<void()> work) = 0;
};

// Stops the process with a message naming the queue and the place: confined code was reached from
// outside its queue.
[[noreturn]] void queueConfinementViolated(std::string_view label, const char* file, int line);

} // namespace druvel::platform

// Checks, in debug builds, that the caller runs on `queue` (a SerialQueue reference).
#ifdef NDEBUG
#define DRUVEL_ASSERT_ON_QUEUE(queue) ((void)0)
#else
#define DRUVEL_ASSERT_ON_QUEUE(queue)                                                                   \
    do {                                                                                                \
        if (!(queue).isCurrent()) {                                                                     \
            ::druvel::platform::queueConfinementViolated((queue).label(), __FILE__, __LINE__);         \
        }                                                                                               \
    } while (false)
#endif
