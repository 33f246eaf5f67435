#include "tests/support/ScriptedCaptureSource.h"

#include "hostcore/CaptureConfigurationCheck.h"
#include "hostcore/ScreenCaptureError.h"

#include <stdexcept>
#include <utility>

namespace druvel::testsupport {

using hostcore::ScreenCaptureError;

void ScriptedCaptureSource::start(const hostcore::CaptureConfiguration& configuration,
                                  std::shared_ptr<hostcore::CaptureFrameHandler> handler) {
    hostcore::validateCaptureConfiguration(configuration);
    std::function<void()> during;
    {
        std::lock_guard hold(lock_);
        starts_.push_back(configuration);
        if (auto error = std::exchange(startError_, nullptr)) {
            std::rethrow_exception(error);
        }
        if (handler_) {
            throw ScreenCaptureError::alreadyRunning();
        }
        handler_ = std::move(handler);
        configuration_ = configuration;
        during = std::exchange(duringStart_, nullptr);
    }
    if (during) {
        during();
    }
}

void ScriptedCaptureSource::update(const hostcore::CaptureConfiguration& configuration) {
    hostcore::validateCaptureConfiguration(configuration);
    std::lock_guard hold(lock_);
    updates_.push_back(configuration);
    if (auto error = std::exchange(updateError_, nullptr)) {
        std::rethrow_exception(error);
    }
    if (!handler_) {
        throw ScreenCaptureError::notRunning();
    }
    configuration_ = configuration;
}

void ScriptedCaptureSource::stop() noexcept {
    std::lock_guard hold(lock_);
    ++stops_;
    handler_.reset();
    configuration_.reset();
}

void ScriptedCaptureSource::failNextStart(std::exception_ptr error) {
    std::lock_guard hold(lock_);
    startError_ = std::move(error);
}

void ScriptedCaptureSource::failNextUpdate(std::exception_ptr error) {
    std::lock_guard hold(lock_);
    updateError_ = std::move(error);
}

void ScriptedCaptureSource::duringNextStart(std::function<void()> action) {
    std::lock_guard hold(lock_);
    duringStart_ = std::move(action);
}

hostcore::CapturedFrame ScriptedCaptureSource::makeFrame(std::optional<protocol::PixelSize> size) {
    std::lock_guard hold(lock_);
    if (!size) {
        if (!configuration_) {
            throw std::logic_error("no configured size to deliver");
        }
        size = configuration_->outputSize;
    }
    auto& pool = pools_[{size->width, size->height}];
    if (!pool) {
        pool = hostcore::FramePool::make(*size, 64);
    }
    hostcore::CapturedFrame frame;
    frame.pixelBuffer = pool->acquire();
    if (!frame.pixelBuffer) {
        throw std::logic_error("frame pool exhausted: frames are leaking");
    }
    frame.captureTime = protocol::HostTimestamp{++frameTime_};
    if (configuration_ && configuration_->sourceRect) {
        frame.sourceRect = *configuration_->sourceRect;
    }
    return frame;
}

void ScriptedCaptureSource::deliver(std::optional<protocol::PixelSize> size) {
    auto frame = makeFrame(size);
    queue_->post([weak = weak_from_this(), frame = std::move(frame)] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        std::shared_ptr<hostcore::CaptureFrameHandler> handler;
        {
            std::lock_guard hold(self->lock_);
            handler = self->handler_;
        }
        if (handler) {
            handler->didCaptureFrame(*self, frame);
        }
    });
}

void ScriptedCaptureSource::deliverNow(std::optional<protocol::PixelSize> size) {
    auto frame = makeFrame(size);
    std::shared_ptr<hostcore::CaptureFrameHandler> handler;
    {
        std::lock_guard hold(lock_);
        handler = handler_;
    }
    if (handler) {
        queue_->runSync([&] { handler->didCaptureFrame(*this, frame); });
    }
}

void ScriptedCaptureSource::stopBySystem(std::exception_ptr error) {
    std::shared_ptr<hostcore::CaptureFrameHandler> handler;
    {
        std::lock_guard hold(lock_);
        handler = std::exchange(handler_, nullptr);
        configuration_.reset();
    }
    if (handler) {
        handler->didStopCapture(*this, std::move(error));
    }
}

bool ScriptedCaptureSource::running() const {
    std::lock_guard hold(lock_);
    return handler_ != nullptr;
}

std::vector<hostcore::CaptureConfiguration> ScriptedCaptureSource::starts() const {
    std::lock_guard hold(lock_);
    return starts_;
}

std::vector<hostcore::CaptureConfiguration> ScriptedCaptureSource::updates() const {
    std::lock_guard hold(lock_);
    return updates_;
}

int ScriptedCaptureSource::stops() const {
    std::lock_guard hold(lock_);
    return stops_;
}

std::optional<hostcore::CaptureConfiguration> ScriptedCaptureSource::configuration() const {
    std::lock_guard hold(lock_);
    return configuration_;
}

std::size_t ScriptedCaptureSource::outstandingFrames() const {
    std::lock_guard hold(lock_);
    std::size_t count = 0;
    for (const auto& [size, pool] : pools_) {
        count += pool->outstanding();
    }
    return count;
}

} // namespace druvel::testsupport
