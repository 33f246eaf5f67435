#include "app/streaming/LayerPipeline.h"

#include "hostcore/ScreenCaptureError.h"
#include "platform/Saturating.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace druvel::streaming {

using hostcore::ScreenCaptureError;
using hostcore::StreamPipelineEvent;

namespace {

bool precedes(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a - b) < 0;
}

bool isPermissionDenied(const ScreenCaptureError& error) {
    return error.errorCase() == ScreenCaptureError::Case::screenRecordingPermissionDenied;
}

} // namespace

// Capture and encoder callbacks go through this object so that the capture source and the encoder
// never keep the layer alive.
struct LayerPipeline::Handler final : hostcore::CaptureFrameHandler, hostcore::EncodedFrameHandler {
    std::weak_ptr<LayerPipeline> layer;

    void didCaptureFrame(hostcore::CaptureSource&, const hostcore::CapturedFrame& frame) override {
        if (auto self = layer.lock()) {
            self->didCaptureFrame(frame);
        }
    }
    void didStopCapture(hostcore::CaptureSource&, std::exception_ptr error) override {
        if (auto self = layer.lock()) {
            self->didStopCapture(std::move(error));
        }
    }
    void didEncodeFrame(hostcore::VideoEncoding&, const protocol::EncodedVideoFrame& frame) override {
        if (auto self = layer.lock()) {
            self->didEncodeFrame(frame);
        }
    }
    void didFailEncoding(hostcore::VideoEncoding&, std::exception_ptr error) override {
        if (auto self = layer.lock()) {
            self->didFailEncoding(std::move(error));
        }
    }
};

std::shared_ptr<LayerPipeline> LayerPipeline::make(Parts parts) {
    std::shared_ptr<LayerPipeline> layer(new LayerPipeline(std::move(parts)));
    layer->handler_ = std::make_shared<Handler>();
    layer->handler_->layer = layer;
    return layer;
}

LayerPipeline::LayerPipeline(Parts parts)
    : layer_(parts.layer),
      streamID_(parts.streamID),
      queue_(std::move(parts.queue)),
      capture_(std::move(parts.capture)),
      encoder_(std::move(parts.encoder)),
      clock_(std::move(parts.clock)),
      scheduler_(std::move(parts.scheduler)),
      settings_(std::move(parts.settings)),
      log_(std::move(parts.log)) {}

LayerPipeline::~LayerPipeline() {
    if (refinementTimer_) {
        refinementTimer_->cancel();
    }
    if (keyframeFallbackTimer_) {
        keyframeFallbackTimer_->cancel();
    }
}

template <typename Work>
void LayerPipeline::onQueue(Work&& work) {
    queue_->runSync(std::function<void()>(std::forward<Work>(work)));
}

void LayerPipeline::post(std::function<void(LayerPipeline&)> work) {
    queue_->post([weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) {
            work(*self);
        }
    });
}

void LayerPipeline::log(PipelineLogLevel level, const std::string& text) const {
    if (log_) {
        log_(level, "stream", text);
    }
}

// --- Derived values -------------------------------------------------------------------------

std::uint16_t LayerPipeline::effectiveFrameRate(const std::optional<StreamPlan>& plan,
                                                const LayerAllocation& allocation) {
    std::uint16_t rate = plan ? plan->frameRate : 60;
    if (allocation.frameRateCap) {
        rate = std::max<std::uint16_t>(1, std::min(*allocation.frameRateCap, rate));
    }
    return rate;
}

std::uint64_t LayerPipeline::frameInterval(std::uint16_t frameRate) {
    return 1'000'000 / std::max<std::uint64_t>(frameRate, 1);
}

std::uint64_t LayerPipeline::currentFrameInterval() const {
    return frameInterval(effectiveFrameRate(plan_, allocation_));
}

RateController::Limits LayerPipeline::effectiveLimits(const StreamPlan& plan, const LayerAllocation& allocation) {
    if (allocation.limitScale == 1.0) {
        return plan.limits;
    }
    const double scale = std::max(allocation.limitScale, smallestLimitScale);
    const std::uint32_t scaledMaximum = platform::clampToInteger<std::uint32_t>(plan.limits.maximum * scale);
    const std::uint32_t scaledMinimum =
        std::min(platform::clampToInteger<std::uint32_t>(plan.limits.minimum * scale), scaledMaximum);
    RateController::Limits limits;
    limits.maximum = scaledMaximum <= scaledLimitFloor ? scaledLimitFloor : scaledMaximum;
    limits.minimum = std::max(scaledMinimum, std::min(scaledMaximum, scaledLimitFloor));
    return limits;
}

// --- Operations -------------------------------------------------------------------------------

void LayerPipeline::start(const protocol::DisplayInfo& display, const StreamPlan& plan,
                          std::shared_ptr<hostcore::EncodedFrameSink> sink) {
    hostcore::CaptureConfiguration configuration;
    onQueue([&] {
        {
            std::lock_guard hold(lock_);
            shared_.sink = sink;
        }
        configure(display, plan);
        configuration = captureConfiguration();
    });
    try {
        capture_->start(configuration, handler_);
    } catch (...) {
        const auto error = std::current_exception();
        if (isPermissionDenied(ScreenCaptureError::from(error))) {
            report(StreamPipelineEvent::permissionDenied());
        }
        onQueue([&] {
            encoder_->invalidate();
            std::lock_guard hold(lock_);
            shared_.sink.reset();
        });
        std::rethrow_exception(error);
    }
    onQueue([&] {
        captureStopped_ = false;
        sendStreamConfiguration(true);
        running_ = true;
        if (lastFrame_) {
            // Captured while capture start was still returning.
            const auto held = *lastFrame_;
            newFrame(held);
        }
    });
}

void LayerPipeline::reconfigure(const protocol::DisplayInfo& display, const StreamPlan& plan) {
    hostcore::CaptureConfiguration configuration;
    bool restartCapture = false;
    onQueue([&] {
        running_ = false;
        cancelTimers();
        lastFrame_.reset();
        configure(display, plan);
        configuration = captureConfiguration();
        restartCapture = captureStopped_;
    });
    try {
        if (restartCapture) {
            capture_->start(configuration, handler_);
        } else {
            capture_->update(configuration);
        }
    } catch (...) {
        const auto error = std::current_exception();
        if (isPermissionDenied(ScreenCaptureError::from(error))) {
            report(StreamPipelineEvent::permissionDenied());
        }
        std::rethrow_exception(error);
    }
    onQueue([&] {
        captureStopped_ = false;
        sendStreamConfiguration(true);
        running_ = true;
        if (restartCapture) {
            report(StreamPipelineEvent::layerResumed(layer_));
        }
        if (lastFrame_) {
            const auto held = *lastFrame_;
            newFrame(held);
        }
    });
}

void LayerPipeline::moveSource(const protocol::DisplayRect& sourceRect) {
    std::optional<hostcore::CaptureConfiguration> configuration;
    onQueue([&] {
        if (!plan_ || !display_ || captureStopped_) {
            return;
        }
        plan_->sourceRect = sourceRect;
        configuration = captureConfiguration();
    });
    if (configuration) {
        capture_->update(*configuration);
    }
}

void LayerPipeline::applyAllocation(const LayerAllocation& allocation, std::optional<std::uint32_t> target) {
    std::optional<hostcore::CaptureConfiguration> configuration;
    onQueue([&] {
        const auto oldFrameRate = effectiveFrameRate(plan_, allocation_);
        allocation_ = allocation;
        if (!plan_ || !display_) {
            return;
        }
        const auto limits = effectiveLimits(*plan_, allocation_);
        std::uint32_t newTarget = target ? *target : rate_ ? rate_->target : plan_->initialBitrate;
        newTarget = std::min(std::max(newTarget, limits.minimum), limits.maximum);
        rate_.emplace(newTarget, limits, settings_.rateTuning);
        if (!refinementBoostActive_) {
            encoder_->setTargetBitrate(rate_->target);
        }
        {
            std::lock_guard hold(lock_);
            shared_.stats.targetBitrate = rate_->target;
        }
        if (effectiveFrameRate(plan_, allocation_) != oldFrameRate && !captureStopped_) {
            configuration = captureConfiguration();
        }
    });
    if (configuration) {
        capture_->update(*configuration);
    }
    if (!allocation.frameRateCap) {
        // Back to the full frame rate: a sharper copy of the held picture at once.
        onQueue([&] {
            if (running_ && lastFrame_) {
                const auto held = *lastFrame_;
                encode(held, true);
            }
        });
    }
}

void LayerPipeline::deactivate() noexcept {
    try {
        onQueue([&] {
            running_ = false;
            cancelTimers();
            lastFrame_.reset();
            {
                std::lock_guard hold(lock_);
                shared_.outputEnabled = false;
            }
            sendStreamConfiguration(false);
        });
    } catch (...) {
        log(PipelineLogLevel::error, "deactivate: " + describeError(std::current_exception()));
    }
    stop();
}

void LayerPipeline::stop() noexcept {
    try {
        onQueue([&] {
            running_ = false;
            cancelTimers();
            lastFrame_.reset();
        });
    } catch (...) {
        // A failure of this step does not keep capture and encoder running.
    }
    capture_->stop();
    try {
        onQueue([&] { encoder_->invalidate(); });
    } catch (...) {
        log(PipelineLogLevel::error, "encoder invalidate: " + describeError(std::current_exception()));
    }
    std::lock_guard hold(lock_);
    shared_.sink.reset();
}

void LayerPipeline::requestKeyframe(const protocol::KeyframeRequest& request) {
    post([request](LayerPipeline& self) { self.keyframeRequested(request); });
}

void LayerPipeline::acknowledgeLTR(const protocol::LTRAcknowledgement& acknowledgement) {
    post([acknowledgement](LayerPipeline& self) { self.acknowledged(acknowledgement); });
}

void LayerPipeline::handleReceiverReport(const protocol::ReceiverReport& report,
                                         const hostcore::TransportFeedback& feedback) {
    post([report, feedback](LayerPipeline& self) { self.receiverReport(report, feedback); });
}

std::uint32_t LayerPipeline::targetBitrate() const {
    std::lock_guard hold(lock_);
    return shared_.stats.targetBitrate;
}

LayerStatistics LayerPipeline::statistics() const {
    std::lock_guard hold(lock_);
    return shared_.stats;
}

// --- On the queue -----------------------------------------------------------------------------

void LayerPipeline::configure(const protocol::DisplayInfo& display, const StreamPlan& plan) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    display_ = display;
    plan_ = plan;
    configurationID_.rawValue = static_cast<std::uint16_t>(configurationID_.rawValue + 1);
    const auto limits = effectiveLimits(plan, allocation_);
    std::uint32_t target = rate_ ? rate_->target : plan.initialBitrate;
    target = std::min(std::max(target, limits.minimum), limits.maximum);
    rate_.emplace(target, limits, settings_.rateTuning);
    ackedLTRFrames_.clear();
    pendingAcks_.clear();
    keyframePending_ = false;
    recoveryPending_ = false;
    refinementBoostActive_ = false;

    hostcore::EncoderConfiguration configuration;
    configuration.codec = plan.codec;
    configuration.chroma = plan.chroma;
    configuration.size = plan.encodedSize;
    configuration.frameRate = plan.frameRate;
    configuration.targetBitrate = rate_->target;
    configuration.enableLongTermReferences = plan.enableLTR;
    encoder_->configure(configuration, streamID_, configurationID_, handler_);

    std::lock_guard hold(lock_);
    shared_.configurationID = configurationID_;
    shared_.stats.targetBitrate = rate_->target;
    shared_.lastKeyframeNumber.reset();
    shared_.outputEnabled = true;
}

hostcore::CaptureConfiguration LayerPipeline::captureConfiguration() const {
    hostcore::CaptureConfiguration configuration;
    configuration.displayID = display_->id;
    if (layer_ == protocol::StreamLayer::detail) {
        configuration.sourceRect = plan_->sourceRect;
    }
    configuration.outputSize = plan_->encodedSize;
    configuration.maxFrameRate = effectiveFrameRate(plan_, allocation_);
    configuration.pixelFormat = hostcore::CapturePixelFormat::yuv420BiPlanarVideoRange;
    configuration.showsCursor = plan_->showsCursor;
    return configuration;
}

void LayerPipeline::didCaptureFrame(const hostcore::CapturedFrame& frame) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (!plan_) {
        return;
    }
    if (!frame.pixelBuffer || frame.pixelBuffer->size() != plan_->encodedSize) {
        std::lock_guard hold(lock_);
        ++shared_.stats.droppedMismatchedFrames;
        return;
    }
    {
        std::lock_guard hold(lock_);
        ++shared_.stats.capturedFrames;
    }
    if (running_) {
        newFrame(frame);
    } else {
        lastFrame_ = frame;
    }
}

void LayerPipeline::newFrame(const hostcore::CapturedFrame& frame) {
    lastFrame_ = frame;
    lastFrameArrival_ = clock_->now();
    ++frameGeneration_;
    cancelTimers();
    if (refinementBoostActive_ && rate_) {
        encoder_->setTargetBitrate(rate_->target);
        refinementBoostActive_ = false;
    }
    encode(frame, false);
    scheduleRefinement(0);
}

void LayerPipeline::encode(const hostcore::CapturedFrame& frame, bool isRefinement) {
    hostcore::EncodeOptions options;
    if (keyframePending_) {
        options.forceKeyframe = true;
        keyframePending_ = false;
        recoveryPending_ = false;
    } else if (recoveryPending_) {
        options.recoverFromLTR = true;
        recoveryPending_ = false;
    }
    options.isRefinement = isRefinement;
    options.acknowledgedLTRTokens = std::exchange(pendingAcks_, {});
    try {
        encoder_->encode(frame, options);
    } catch (...) {
        // A submission that throws is an encoder failure like any other.
        didFailEncoding(std::current_exception());
    }
}

void LayerPipeline::cancelTimers() {
    if (refinementTimer_) {
        refinementTimer_->cancel();
        refinementTimer_.reset();
    }
    if (keyframeFallbackTimer_) {
        keyframeFallbackTimer_->cancel();
        keyframeFallbackTimer_.reset();
    }
}

void LayerPipeline::scheduleRefinement(std::int64_t step) {
    if (settings_.refinementCount <= 0 || step >= settings_.refinementCount) {
        return;
    }
    const std::uint64_t delay = step == 0 ? settings_.refinementDelayMicroseconds : currentFrameInterval();
    refinementTimer_ = scheduler_->schedule(
        delay, *queue_, [weak = weak_from_this(), step, generation = frameGeneration_] {
            if (auto self = weak.lock()) {
                self->refinementFired(step, generation);
            }
        });
}

void LayerPipeline::refinementFired(std::int64_t step, std::uint64_t generation) {
    if (!running_ || generation != frameGeneration_ || !lastFrame_ || !rate_) {
        return;
    }
    const std::uint32_t target = rate_->target;
    if (step == 0 && settings_.refinementBitrateBoost > 1.0) {
        const std::uint32_t boosted = platform::clampToInteger<std::uint32_t>(target * settings_.refinementBitrateBoost);
        const std::uint64_t ceiling = 2 * static_cast<std::uint64_t>(rate_->limits.maximum);
        encoder_->setTargetBitrate(static_cast<std::uint32_t>(std::min<std::uint64_t>(boosted, ceiling)));
        refinementBoostActive_ = true;
    }
    const auto held = *lastFrame_;
    encode(held, true);
    if (step + 1 < settings_.refinementCount) {
        scheduleRefinement(step + 1);
    } else if (refinementBoostActive_) {
        encoder_->setTargetBitrate(target);
        refinementBoostActive_ = false;
    }
}

void LayerPipeline::keyframeRequested(const protocol::KeyframeRequest& request) {
    if (request.streamID != streamID_ || !plan_) {
        return;
    }
    const std::uint64_t now = clock_->now();
    const bool coalesced = keyframePending_ || recoveryPending_ ||
                           (lastKeyframeRequestAt_ && now - *lastKeyframeRequestAt_ < settings_.keyframeCoalesceMicroseconds);
    {
        std::lock_guard hold(lock_);
        ++shared_.stats.keyframeRequests;
        if (coalesced) {
            ++shared_.stats.coalescedKeyframeRequests;
            return;
        }
    }
    lastKeyframeRequestAt_ = now;
    if (recoveryAllowed(request)) {
        recoveryPending_ = true;
    } else {
        keyframePending_ = true;
    }
    if (!running_ || !lastFrame_) {
        return; // the next encode carries the flag
    }
    const std::uint64_t elapsed = now - lastFrameArrival_;
    const std::uint64_t interval = currentFrameInterval();
    if (elapsed >= interval) {
        const auto held = *lastFrame_;
        encode(held, false);
        ++frameGeneration_;
        cancelTimers();
        scheduleRefinement(0);
        return;
    }
    if (keyframeFallbackTimer_) {
        keyframeFallbackTimer_->cancel();
    }
    keyframeFallbackTimer_ = scheduler_->schedule(
        interval - elapsed + deferredKeyframeSlackMicroseconds, *queue_,
        [weak = weak_from_this(), generation = frameGeneration_] {
            if (auto self = weak.lock()) {
                self->keyframeFallbackFired(generation);
            }
        });
}

void LayerPipeline::keyframeFallbackFired(std::uint64_t generation) {
    if (running_ && generation == frameGeneration_ && lastFrame_ && (keyframePending_ || recoveryPending_)) {
        const auto held = *lastFrame_;
        encode(held, false);
    }
}

bool LayerPipeline::recoveryAllowed(const protocol::KeyframeRequest& request) {
    if (!plan_ || !plan_->enableLTR || request.reason != protocol::KeyframeReason::unrecoverableLoss ||
        !request.lastDecodedFrame) {
        return false;
    }
    pruneAcknowledged();
    const std::uint32_t lastDecoded = request.lastDecodedFrame->rawValue;
    return std::any_of(ackedLTRFrames_.begin(), ackedLTRFrames_.end(),
                       [&](const AckedFrame& acked) { return !precedes(lastDecoded, acked.frame); });
}

void LayerPipeline::pruneAcknowledged() {
    std::optional<protocol::FrameNumber> lastKeyframe;
    {
        std::lock_guard hold(lock_);
        lastKeyframe = shared_.lastKeyframeNumber;
    }
    if (!lastKeyframe) {
        return;
    }
    std::erase_if(ackedLTRFrames_,
                  [&](const AckedFrame& acked) { return precedes(acked.frame, lastKeyframe->rawValue); });
}

void LayerPipeline::acknowledged(const protocol::LTRAcknowledgement& acknowledgement) {
    if (acknowledgement.streamID != streamID_ || !plan_ || !plan_->enableLTR) {
        return;
    }
    std::optional<protocol::FrameNumber> lastKeyframe;
    {
        std::lock_guard hold(lock_);
        lastKeyframe = shared_.lastKeyframeNumber;
    }
    if (lastKeyframe && precedes(acknowledgement.frameNumber.rawValue, lastKeyframe->rawValue)) {
        return;
    }
    const bool known = std::any_of(ackedLTRFrames_.begin(), ackedLTRFrames_.end(),
                                   [&](const AckedFrame& acked) { return acked.token == acknowledgement.token; });
    if (known) {
        return;
    }
    if (ackedLTRFrames_.size() >= maxAcknowledgedLTRFrames) {
        ackedLTRFrames_.erase(ackedLTRFrames_.begin(),
                              ackedLTRFrames_.begin() +
                                  static_cast<std::ptrdiff_t>(ackedLTRFrames_.size() - maxAcknowledgedLTRFrames + 1));
    }
    ackedLTRFrames_.push_back({acknowledgement.frameNumber.rawValue, acknowledgement.token});
    pendingAcks_.push_back(acknowledgement.token);
}

void LayerPipeline::receiverReport(const protocol::ReceiverReport& report, const hostcore::TransportFeedback& feedback) {
    if (report.streamID != streamID_ || !rate_) {
        return;
    }
    const auto newTarget = rate_->update(report, feedback.estimatedBandwidth, feedback.lossRate, clock_->now());
    if (!newTarget) {
        return;
    }
    if (!refinementBoostActive_) {
        encoder_->setTargetBitrate(*newTarget);
    }
    std::lock_guard hold(lock_);
    shared_.stats.targetBitrate = *newTarget;
}

void LayerPipeline::didEncodeFrame(const protocol::EncodedVideoFrame& frame) {
    std::shared_ptr<hostcore::EncodedFrameSink> sink;
    {
        std::lock_guard hold(lock_);
        if (frame.metadata.configurationID != shared_.configurationID || !shared_.outputEnabled) {
            return;
        }
        auto& stats = shared_.stats;
        ++stats.encodedFrames;
        stats.bytes += frame.payload.size();
        const auto flags = frame.metadata.flags;
        if (flags.contains(protocol::VideoFrameFlags::keyframe)) {
            ++stats.keyframes;
            shared_.lastKeyframeNumber = frame.metadata.frameNumber;
        }
        if (flags.contains(protocol::VideoFrameFlags::refinement)) {
            ++stats.refinementFrames;
        }
        if (flags.contains(protocol::VideoFrameFlags::ltrRefresh)) {
            ++stats.recoveryFrames;
        }
        sink = shared_.sink;
    }
    if (sink) {
        sink->sendVideoFrame(frame);
    }
}

void LayerPipeline::didFailEncoding(std::exception_ptr error) {
    log(PipelineLogLevel::error, "encoder error: " + describeError(error));
    post([](LayerPipeline& self) { self.recreateEncoder(); });
}

void LayerPipeline::recreateEncoder() {
    if (!running_ || !plan_ || !rate_) {
        return;
    }
    const std::uint64_t now = clock_->now();
    if (lastEncoderRecreateAt_ && now - *lastEncoderRecreateAt_ < settings_.encoderRecreateHoldoffMicroseconds) {
        return;
    }
    lastEncoderRecreateAt_ = now;
    hostcore::EncoderConfiguration configuration;
    configuration.codec = plan_->codec;
    configuration.chroma = plan_->chroma;
    configuration.size = plan_->encodedSize;
    configuration.frameRate = plan_->frameRate;
    configuration.targetBitrate = rate_->target;
    configuration.enableLongTermReferences = plan_->enableLTR;
    try {
        encoder_->configure(configuration, streamID_, configurationID_, handler_);
    } catch (...) {
        log(PipelineLogLevel::error, "encoder re-create failed: " + describeError(std::current_exception()));
        return;
    }
    report(StreamPipelineEvent::encoderReset(layer_));
    if (lastFrame_) {
        const auto held = *lastFrame_;
        encode(held, false);
    }
}

void LayerPipeline::didStopCapture(std::exception_ptr error) {
    const auto wrapped = ScreenCaptureError::from(error);
    post([reason = wrapped.debugDescription(), text = wrapped.localizedDescription(),
          denied = isPermissionDenied(wrapped)](LayerPipeline& self) { self.captureEnded(reason, text, denied); });
}

void LayerPipeline::captureEnded(const std::string& reason, const std::string& text, bool permissionDenied) {
    if (!running_) {
        return;
    }
    running_ = false;
    captureStopped_ = true;
    cancelTimers();
    lastFrame_.reset();
    sendStreamConfiguration(false);
    if (permissionDenied) {
        report(StreamPipelineEvent::permissionDenied());
    }
    report(StreamPipelineEvent::layerStopped(layer_, reason, text));
}

void LayerPipeline::sendStreamConfiguration(bool isActive) {
    if (!plan_ || !display_) {
        return;
    }
    protocol::StreamConfiguration message;
    message.streamID = streamID_;
    message.configurationID = configurationID_;
    message.layer = layer_;
    message.isActive = isActive;
    message.displayID = display_->id;
    message.codec = plan_->codec;
    message.chroma = plan_->chroma;
    message.encodedSize = plan_->encodedSize;
    message.sourceRect = plan_->sourceRect;
    message.maxFrameRate = plan_->frameRate;
    message.targetBitrate = rate_ ? rate_->target : plan_->initialBitrate;
    std::shared_ptr<hostcore::EncodedFrameSink> sink;
    {
        std::lock_guard hold(lock_);
        ++shared_.stats.configurationsSent;
        sink = shared_.sink;
    }
    if (sink) {
        sink->send(protocol::SessionMessage{message});
    }
}

void LayerPipeline::report(const StreamPipelineEvent& event) {
    std::shared_ptr<hostcore::EncodedFrameSink> sink;
    {
        std::lock_guard hold(lock_);
        sink = shared_.sink;
    }
    if (sink) {
        sink->reportEvent(event);
    }
}

} // namespace druvel::streaming
