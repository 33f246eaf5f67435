#include "transport/SerialQueueTransportExecutor.h"

#include "platform/AsioSerialQueue.h"
#include "transport/RawMonotonicClock.h"
#include "transport/SerialQueueTransportTimer.h"

#include <utility>

namespace druvel::transport {

SerialQueueTransportExecutor::SerialQueueTransportExecutor(std::string label)
    : SerialQueueTransportExecutor(std::move(label), std::make_shared<RawMonotonicClock>()) {}

SerialQueueTransportExecutor::SerialQueueTransportExecutor(std::string label,
                                                           std::shared_ptr<protocol::MonotonicClock> clock)
    : SerialQueueTransportExecutor(std::make_shared<platform::AsioSerialQueue>(std::move(label)), std::move(clock)) {}

SerialQueueTransportExecutor::SerialQueueTransportExecutor(std::shared_ptr<platform::SerialQueue> queue,
                                                           std::shared_ptr<protocol::MonotonicClock> clock)
    : queue_(std::move(queue)), clock_(std::move(clock)) {}

void SerialQueueTransportExecutor::async(std::function<void()> work) { queue_->post(std::move(work)); }

std::shared_ptr<TransportTimer> SerialQueueTransportExecutor::makeTimer(std::function<void()> handler) {
    return std::make_shared<SerialQueueTransportTimer>(queue_, clock_, std::move(handler));
}

void SerialQueueTransportExecutor::deliver(platform::SerialQueue& queue, std::function<void()> work) {
    queue.post(std::move(work));
}

void SerialQueueTransportExecutor::assertOnQueue() const {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    (void)queue_;
}

} // namespace druvel::transport
