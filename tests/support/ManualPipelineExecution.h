#pragma once

#include "app/streaming/PipelineExecution.h"
#include "tests/support/ManualExecutor.h"

#include <chrono>
#include <stdexcept>

namespace druvel::testsupport {

// The pipeline's queues on the manual executor. A blocking wait runs the work that is due until the
// awaited result is there; when nothing is left to run the wait would never end, which throws.
class ManualPipelineExecution final : public streaming::PipelineExecution {
public:
    explicit ManualPipelineExecution(ManualExecutor& executor) : executor_(executor) {}

    std::shared_ptr<platform::SerialQueue> makeQueue(std::string label) override {
        return executor_.makeQueue(std::move(label));
    }

    void wait(const std::shared_future<void>& done) override {
        while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (executor_.runUntilIdle() == 0) {
                throw std::logic_error("a pipeline operation waits for work that never comes");
            }
        }
    }

private:
    ManualExecutor& executor_;
};

} // namespace druvel::testsupport
