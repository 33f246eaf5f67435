#include "app/root/PipelineChainQueues.h"

#include "platform/AsioSerialQueue.h"

#include <future>

namespace druvel::root {

std::shared_ptr<platform::SerialQueue> PipelineChainQueues::make(std::string label) {
    auto queue = std::make_shared<platform::AsioSerialQueue>(std::move(label));
    std::lock_guard lock(lock_);
    std::erase_if(queues_, [](const auto& weak) { return weak.expired(); });
    queues_.push_back(queue);
    return queue;
}

std::size_t PipelineChainQueues::liveCount() {
    std::lock_guard lock(lock_);
    std::erase_if(queues_, [](const auto& weak) { return weak.expired(); });
    return queues_.size();
}

bool PipelineChainQueues::drain(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::shared_ptr<platform::SerialQueue>> live;
    {
        std::lock_guard lock(lock_);
        for (const auto& weak : queues_) {
            if (auto queue = weak.lock()) {
                live.push_back(std::move(queue));
            }
        }
    }
    std::vector<std::future<void>> markers;
    for (const auto& queue : live) {
        // A queue destroyed before it reaches the marker drops it; the broken promise then counts
        // as reached, since nothing remains to wait for.
        auto reached = std::make_shared<std::promise<void>>();
        markers.push_back(reached->get_future());
        queue->post([reached] { reached->set_value(); });
    }
    bool all = true;
    for (auto& marker : markers) {
        all = marker.wait_until(deadline) == std::future_status::ready && all;
    }
    if (!all) {
        // Dropping the last reference to a queue that is still busy would join its thread without
        // bound here; the registry keeps them instead.
        std::lock_guard lock(lock_);
        abandoned_.insert(abandoned_.end(), live.begin(), live.end());
    }
    return all;
}

} // namespace druvel::root
