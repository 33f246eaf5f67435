#include "app/media/SyntheticCaptureSource.h"

#include "app/media/MediaHostClock.h"
#include "hostcore/CaptureConfigurationCheck.h"
#include "hostcore/ScreenCaptureError.h"

namespace druvel::media {

using hostcore::ScreenCaptureError;
using hostcore::validateCaptureConfiguration;

namespace {

std::uint64_t intervalFor(std::uint16_t frameRate) { return 1'000'000'000ULL / frameRate; }

} // namespace

std::shared_ptr<SyntheticCaptureSource> SyntheticCaptureSource::make(std::shared_ptr<platform::SerialQueue> queue,
                                                                     Motion motion,
                                                                     std::shared_ptr<protocol::MonotonicClock> clock) {
    if (!clock) {
        clock = std::make_shared<MediaHostClock>();
    }
    return std::shared_ptr<SyntheticCaptureSource>(
        new SyntheticCaptureSource(std::move(queue), motion, std::move(clock)));
}

SyntheticCaptureSource::SyntheticCaptureSource(std::shared_ptr<platform::SerialQueue> queue, Motion motion,
                                               std::shared_ptr<protocol::MonotonicClock> clock)
    : queue_(std::move(queue)), motion_(motion), clock_(std::move(clock)) {}

SyntheticCaptureSource::~SyntheticCaptureSource() {
    // The timer holds the source weakly; cancelling it only spares the queue a no-op tick.
    if (timer_) {
        timer_->cancel();
    }
}

void SyntheticCaptureSource::schedule(std::chrono::microseconds delay) {
    std::weak_ptr<SyntheticCaptureSource> weak = weak_from_this();
    timer_ = queue_->postAfter(delay, [weak] {
        if (auto self = weak.lock()) {
            if (!self->timer_) {
                return;
            }
            self->schedule(std::chrono::microseconds(self->intervalNanoseconds_ / 1000));
            self->deliverNextFrame();
        }
    });
}

void SyntheticCaptureSource::start(const hostcore::CaptureConfiguration& configuration,
                                   std::shared_ptr<hostcore::CaptureFrameHandler> handler) {
    validateCaptureConfiguration(configuration);
    if (configuration.outputSize.width % 2 != 0 || configuration.outputSize.height % 2 != 0) {
        throw ScreenCaptureError::invalidConfiguration("odd output size");
    }
    queue_->runSync([&] {
        if (timer_) {
            throw ScreenCaptureError::alreadyRunning();
        }
        configuration_ = configuration;
        handler_ = std::move(handler);
        renderer_ = std::make_unique<SyntheticFrameRenderer>(configuration.outputSize.width,
                                                             configuration.outputSize.height);
        frameIndex_ = 0;
        intervalNanoseconds_ = intervalFor(configuration.maxFrameRate);
        schedule(std::chrono::microseconds(0)); // the first tick comes at once
    });
}

void SyntheticCaptureSource::update(const hostcore::CaptureConfiguration& configuration) {
    validateCaptureConfiguration(configuration);
    // A renderer needs an even size; an odd one is refused like at start.
    if (configuration.outputSize.width % 2 != 0 || configuration.outputSize.height % 2 != 0) {
        throw ScreenCaptureError::invalidConfiguration("odd output size");
    }
    queue_->runSync([&] {
        if (configuration_) {
            if (configuration.outputSize != configuration_->outputSize) {
                renderer_ = std::make_unique<SyntheticFrameRenderer>(configuration.outputSize.width,
                                                                     configuration.outputSize.height);
            }
            if (configuration.maxFrameRate != configuration_->maxFrameRate && timer_) {
                timer_->cancel();
                intervalNanoseconds_ = intervalFor(configuration.maxFrameRate);
                schedule(std::chrono::microseconds(intervalNanoseconds_ / 1000));
            }
        }
        configuration_ = configuration;
        frameIndex_ = 0;
    });
}

void SyntheticCaptureSource::stop() noexcept {
    try {
        queue_->runSync([&] {
            if (timer_) {
                timer_->cancel();
            }
            timer_.reset();
            handler_.reset();
            renderer_.reset();
            configuration_.reset();
            intervalNanoseconds_ = 0;
        });
    } catch (...) {
        // Nothing in the stop throws; a queue that is shutting down drops it.
    }
}

std::uint64_t SyntheticCaptureSource::timerInterval() const {
    std::uint64_t value = 0;
    queue_->runSync([&] { value = timer_ ? intervalNanoseconds_ : 0; });
    return value;
}

void SyntheticCaptureSource::deliverNextFrame() {
    if (!renderer_ || !handler_ || !configuration_) {
        return;
    }
    const std::int64_t i = frameIndex_;
    std::int64_t offset = 0;
    bool due = false;
    if (const auto* scrolling = std::get_if<Scrolling>(&motion_)) {
        due = true;
        offset = scrolling->pixelsPerFrame * i;
    } else if (const auto* idle = std::get_if<ScrollThenIdle>(&motion_)) {
        due = idle->frames <= 0 ? i == 0 : i < idle->frames;
        offset = idle->pixelsPerFrame * i;
    } else {
        due = i == 0;
    }
    if (!due) {
        return;
    }
    auto buffer = renderer_->render(offset);
    if (!buffer) {
        return; // every pooled buffer is still held downstream: this tick is skipped
    }
    ++frameIndex_;
    hostcore::CapturedFrame frame;
    frame.pixelBuffer = std::move(buffer);
    frame.captureTime = protocol::HostTimestamp{clock_->now()};
    const auto size = configuration_->outputSize;
    frame.sourceRect = configuration_->sourceRect.value_or(
        protocol::DisplayRect{{0, 0}, {size.width * 0.5, size.height * 0.5}});
    delivered_.fetch_add(1);
    auto handler = handler_;
    handler->didCaptureFrame(*this, frame);
}

} // namespace druvel::media
