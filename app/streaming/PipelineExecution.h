#pragma once

#include "platform/SerialQueue.h"

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

namespace druvel::streaming {

// Where the pipeline's queues come from and how a blocking operation waits for work that other
// queues finish (a start waits for the detail coordinator to become idle, the coordinator's
// operations run on a worker of their own). Production: one thread per queue, and waiting blocks.
// Tests on virtual time run every queue on the test's thread, so their wait runs queued work until
// the awaited result is there.
class PipelineExecution {
public:
    virtual ~PipelineExecution() = default;

    virtual std::shared_ptr<platform::SerialQueue> makeQueue(std::string label) = 0;
    // Returns once `done` is ready.
    virtual void wait(const std::shared_future<void>& done) = 0;
};

// One Asio thread per queue; wait blocks the caller.
class ThreadedPipelineExecution final : public PipelineExecution {
public:
    std::shared_ptr<platform::SerialQueue> makeQueue(std::string label) override;
    void wait(const std::shared_future<void>& done) override;
};

// Log lines of the pipeline: level, category ("stream", "detail") and the text. An empty function
// logs nothing.
enum class PipelineLogLevel { debug, info, error };
using PipelineLog = std::function<void(PipelineLogLevel level, std::string_view category, const std::string& text)>;

// The description of a failure for log lines: description() of the project's error types, what()
// of other exceptions.
std::string describeError(std::exception_ptr error);

} // namespace druvel::streaming
