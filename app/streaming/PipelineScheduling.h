#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace druvel::platform {
class SerialQueue;
}

namespace druvel::streaming {

// One piece of the pipeline's delayed work.
class PipelineTimer {
public:
    virtual ~PipelineTimer() = default;

    // A timer that has not fired never fires; cancelling after it fired, or twice, does nothing.
    virtual void cancel() = 0;
};

// Delayed work of the layers and the detail coordinator, in microseconds on a given queue.
class PipelineScheduling {
public:
    virtual ~PipelineScheduling() = default;

    virtual std::shared_ptr<PipelineTimer> schedule(std::uint64_t delayMicroseconds, platform::SerialQueue& queue,
                                                    std::function<void()> handler) = 0;
};

} // namespace druvel::streaming
