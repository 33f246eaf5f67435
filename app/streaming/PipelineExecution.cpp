#include "app/streaming/PipelineExecution.h"

#include "hostcore/ScreenCaptureError.h"
#include "platform/AsioSerialQueue.h"

#include <exception>

namespace druvel::streaming {

std::shared_ptr<platform::SerialQueue> ThreadedPipelineExecution::makeQueue(std::string label) {
    return std::make_shared<platform::AsioSerialQueue>(std::move(label));
}

void ThreadedPipelineExecution::wait(const std::shared_future<void>& done) {
    done.wait();
}

std::string describeError(std::exception_ptr error) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const hostcore::ScreenCaptureError& e) {
        return e.debugDescription();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

} // namespace druvel::streaming
