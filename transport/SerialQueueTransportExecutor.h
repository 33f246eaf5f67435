#pragma once

#include "platform/SerialQueue.h"
#include "protocol/MonotonicClock.h"
#include "transport/TransportExecutor.h"

#include <functional>
#include <memory>
#include <string>

namespace druvel::transport {

// The transport executor on one serial queue. In production the queue is an AsioSerialQueue, whose
// io_context also carries the transport's sockets, and the clock is the raw monotonic clock; tests
// hand in a queue and the clock of the manual executor.
class SerialQueueTransportExecutor final : public TransportExecutor {
public:
    // A new Asio-backed queue with that label (for example "druvel.transport.host").
    explicit SerialQueueTransportExecutor(std::string label);
    SerialQueueTransportExecutor(std::string label, std::shared_ptr<protocol::MonotonicClock> clock);
    SerialQueueTransportExecutor(std::shared_ptr<platform::SerialQueue> queue,
                                 std::shared_ptr<protocol::MonotonicClock> clock);

    std::shared_ptr<protocol::MonotonicClock> clock() const override { return clock_; }
    void async(std::function<void()> work) override;
    std::shared_ptr<TransportTimer> makeTimer(std::function<void()> handler) override;
    void deliver(platform::SerialQueue& queue, std::function<void()> work) override;
    void assertOnQueue() const override;

    // The queue itself: the listener starts its sockets on it so that their completions run here.
    const std::shared_ptr<platform::SerialQueue>& queue() const { return queue_; }

private:
    std::shared_ptr<platform::SerialQueue> queue_;
    std::shared_ptr<protocol::MonotonicClock> clock_;
};

} // namespace druvel::transport
