#pragma once

#include "protocol/MonotonicClock.h"
#include "transport/TransportTimer.h"

#include <functional>
#include <memory>

namespace druvel::platform {
class SerialQueue;
}

namespace druvel::transport {

// The one serial context all transport work of a side runs on: the listener and its paths, the
// handshake engines and every session core. Nothing confined to it takes a lock for its own state.
class TransportExecutor {
public:
    virtual ~TransportExecutor() = default;

    // The clock every transport time and deadline is read from, in microseconds.
    virtual std::shared_ptr<protocol::MonotonicClock> clock() const = 0;
    // Runs `work` later on the transport queue, after everything submitted before it.
    virtual void async(std::function<void()> work) = 0;
    // A new timer, not armed, whose handler runs on the transport queue.
    virtual std::shared_ptr<TransportTimer> makeTimer(std::function<void()> handler) = 0;
    // Runs `work` later on another queue (a delegate's), never on the transport queue.
    virtual void deliver(platform::SerialQueue& queue, std::function<void()> work) = 0;
    // Stops the process in debug builds when the caller is not on the transport queue.
    virtual void assertOnQueue() const = 0;
};

} // namespace druvel::transport
