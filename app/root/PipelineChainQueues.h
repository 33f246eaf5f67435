#pragma once

#include "platform/SerialQueue.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace druvel::root {

// The serial queues of the sessions' pipeline chains: one dedicated thread each, made when a
// session says Hello. The registry keeps them weakly, so that at shutdown the owner can wait a
// bounded time for the pipeline stops already queued on them instead of joining a thread that a
// stuck capture or encoder would keep forever.
class PipelineChainQueues {
public:
    // A new chain queue with that label, on a thread of its own.
    std::shared_ptr<platform::SerialQueue> make(std::string label);
    // Waits until every chain queue still alive has run the work posted to it before this call, or
    // until `timeout` has passed. True when they all got there. When not, the registry holds the
    // queues that were still alive: an owner giving up on them ends the process without destroying
    // the registry, whose destruction would join their threads.
    bool drain(std::chrono::milliseconds timeout);
    // Chain queues still alive.
    std::size_t liveCount();

private:
    std::mutex lock_;
    std::vector<std::weak_ptr<platform::SerialQueue>> queues_;
    std::vector<std::shared_ptr<platform::SerialQueue>> abandoned_;
};

} // namespace druvel::root
