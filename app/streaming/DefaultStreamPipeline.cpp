#include "app/streaming/DefaultStreamPipeline.h"

#include "app/streaming/DetailSinkProxy.h"
#include "app/streaming/StreamPlanner.h"
#include "hostcore/ScreenCaptureError.h"
#include "platform/Saturating.h"

#include <string>
#include <utility>
#include <vector>

namespace druvel::streaming {

using hostcore::ScreenCaptureError;
using protocol::StreamLayer;

DefaultStreamPipeline::DefaultStreamPipeline(StreamPipelineSettings settings, CaptureFactory captureFactory,
                                             EncoderFactory encoderFactory,
                                             std::shared_ptr<protocol::MonotonicClock> clock,
                                             std::shared_ptr<PipelineScheduling> scheduler,
                                             std::shared_ptr<PipelineExecution> execution, PipelineLog log)
    : settings_(std::move(settings)),
      captureFactory_(std::move(captureFactory)),
      encoderFactory_(std::move(encoderFactory)),
      clock_(std::move(clock)),
      scheduler_(std::move(scheduler)),
      execution_(std::move(execution)),
      log_(std::move(log)) {}

std::shared_ptr<LayerPipeline> DefaultStreamPipeline::makeLayer(StreamLayer layer) {
    auto queue = execution_->makeQueue("capture." + std::string(protocol::caseName(layer)));
    LayerPipeline::Parts parts;
    parts.layer = layer;
    parts.streamID = protocol::StreamID{protocol::rawValue(layer)};
    parts.queue = queue;
    parts.capture = captureFactory_(layer, queue);
    parts.encoder = encoderFactory_(layer);
    parts.clock = clock_;
    parts.scheduler = scheduler_;
    parts.settings = settings_;
    parts.log = log_;
    return LayerPipeline::make(std::move(parts));
}

void DefaultStreamPipeline::start(const protocol::DisplayInfo& display, const protocol::ClientCapabilities& client,
                                  const protocol::ClientScreenInfo& screen, protocol::FeatureFlags features,
                                  std::shared_ptr<hostcore::EncodedFrameSink> sink) {
    protocol::FeatureFlags effective;
    {
        std::lock_guard hold(lock_);
        if (state_.starting || !state_.layers.empty()) {
            throw ScreenCaptureError::alreadyRunning();
        }
        state_.starting = true;
        state_.display = display;
        state_.client = client;
        state_.clientScreen = screen;
        state_.features = features;
        state_.sink = sink;
        effective = effectiveFeatures(features, state_.cursorComposited);
    }
    std::shared_ptr<LayerPipeline> base;
    StreamPlan plan;
    try {
        base = makeLayer(StreamLayer::base);
        plan = settings_.planner.plan(display, client, screen, effective);
        base->start(display, plan, sink);
    } catch (...) {
        std::lock_guard hold(lock_);
        state_.starting = false;
        state_.sink.reset();
        throw;
    }
    std::shared_ptr<LayerPipeline> detail;
    std::shared_ptr<DetailLayerCoordinator> coordinator;
    if (effective.contains(protocol::FeatureFlags::detailLayer)) {
        detail = makeLayer(StreamLayer::detail);
        coordinator = DetailLayerCoordinator::make(base, detail, settings_.detailTuning, clock_, scheduler_,
                                                   execution_, log_);
    }
    {
        std::lock_guard hold(lock_);
        state_.layers[StreamLayer::base] = base;
        state_.starting = false;
        state_.basePlan = plan;
        state_.detail = coordinator;
        if (detail) {
            state_.layers[StreamLayer::detail] = detail;
        }
    }
    pushDetailContext(false);
}

void DefaultStreamPipeline::pushDetailContext(bool clear) {
    std::shared_ptr<DetailLayerCoordinator> coordinator;
    std::optional<DetailLayerCoordinator::Context> context;
    {
        std::lock_guard hold(lock_);
        coordinator = state_.detail;
        if (!coordinator) {
            return;
        }
        if (!clear && state_.display && state_.client && state_.basePlan && state_.sink) {
            DetailLayerCoordinator::Context next;
            next.display = *state_.display;
            next.basePlan = *state_.basePlan;
            next.frameRate =
                StreamPlanner::frameRate(*state_.display, state_.client->maxFrameRate, settings_.planner.maxFrameRate);
            next.maxOutputPixels = state_.client->maxDecodePixels;
            std::weak_ptr<DetailLayerCoordinator> weak = coordinator;
            next.sink = std::make_shared<DetailSinkProxy>(state_.sink, [weak] {
                if (auto owner = weak.lock()) {
                    owner->detailCaptureStopped();
                }
            });
            context = std::move(next);
        }
    }
    coordinator->updateContext(std::move(context));
}

void DefaultStreamPipeline::reconfigure(const protocol::DisplayInfo& display) {
    std::shared_ptr<LayerPipeline> base;
    std::optional<protocol::ClientCapabilities> client;
    std::optional<protocol::ClientScreenInfo> screen;
    protocol::FeatureFlags effective;
    {
        std::lock_guard hold(lock_);
        if (auto found = state_.layers.find(StreamLayer::base); found != state_.layers.end()) {
            base = found->second;
        }
        client = state_.client;
        screen = state_.clientScreen;
        effective = effectiveFeatures(state_.features, state_.cursorComposited);
    }
    if (!base || !client) {
        throw ScreenCaptureError::notRunning();
    }
    // The detail layer goes off before the base layer changes.
    pushDetailContext(true);
    const auto plan = settings_.planner.plan(display, *client, screen, effective);
    base->reconfigure(display, plan);
    {
        std::lock_guard hold(lock_);
        state_.display = display;
        state_.basePlan = plan;
    }
    pushDetailContext(false);
}

void DefaultStreamPipeline::setCursorComposited(bool composited) {
    bool changed = false;
    std::shared_ptr<LayerPipeline> base;
    std::optional<protocol::DisplayInfo> display;
    std::optional<protocol::ClientCapabilities> client;
    std::optional<protocol::ClientScreenInfo> screen;
    protocol::FeatureFlags effective;
    {
        std::lock_guard hold(lock_);
        changed = composited != state_.cursorComposited;
        state_.cursorComposited = composited;
        if (auto found = state_.layers.find(StreamLayer::base); found != state_.layers.end()) {
            base = found->second;
        }
        display = state_.display;
        client = state_.client;
        screen = state_.clientScreen;
        effective = effectiveFeatures(state_.features, composited);
    }
    if (!changed || !base || !display || !client) {
        return;
    }
    const auto plan = settings_.planner.plan(*display, *client, screen, effective);
    base->reconfigure(*display, plan);
    {
        std::lock_guard hold(lock_);
        state_.basePlan = plan;
    }
    pushDetailContext(false);
}

void DefaultStreamPipeline::handleViewportUpdate(const protocol::ViewportUpdate& update) {
    std::shared_ptr<DetailLayerCoordinator> coordinator;
    {
        std::lock_guard hold(lock_);
        coordinator = state_.detail;
    }
    if (coordinator) {
        coordinator->handleViewport(update);
    }
}

std::shared_ptr<LayerPipeline> DefaultStreamPipeline::findLayer(protocol::StreamID streamID) const {
    std::lock_guard hold(lock_);
    for (const auto& [key, layer] : state_.layers) {
        if (layer->streamID() == streamID) {
            return layer;
        }
    }
    return nullptr;
}

void DefaultStreamPipeline::handleKeyframeRequest(const protocol::KeyframeRequest& request) {
    if (auto layer = findLayer(request.streamID)) {
        layer->requestKeyframe(request);
    }
}

void DefaultStreamPipeline::handleLTRAcknowledgement(const protocol::LTRAcknowledgement& acknowledgement) {
    if (auto layer = findLayer(acknowledgement.streamID)) {
        layer->acknowledgeLTR(acknowledgement);
    }
}

void DefaultStreamPipeline::handleReceiverReport(const protocol::ReceiverReport& report,
                                                 const hostcore::TransportFeedback& feedback) {
    auto layer = findLayer(report.streamID);
    if (!layer) {
        return;
    }
    std::shared_ptr<DetailLayerCoordinator> coordinator;
    {
        std::lock_guard hold(lock_);
        coordinator = state_.detail;
    }
    auto scaled = feedback;
    if (coordinator) {
        const double share = coordinator->feedbackShare(layer->layer());
        if (share < 1) {
            scaled.estimatedBandwidth = platform::clampToInteger<std::uint32_t>(share * feedback.estimatedBandwidth);
        }
    }
    layer->handleReceiverReport(report, scaled);
}

void DefaultStreamPipeline::stop() noexcept {
    std::shared_ptr<DetailLayerCoordinator> coordinator;
    {
        std::lock_guard hold(lock_);
        coordinator = state_.detail;
    }
    if (coordinator) {
        try {
            coordinator->shutdown();
        } catch (...) {
            // The layers are stopped below in any case.
        }
    }
    std::vector<std::shared_ptr<LayerPipeline>> layers;
    {
        std::lock_guard hold(lock_);
        for (auto& [key, layer] : state_.layers) {
            layers.push_back(layer);
        }
        state_.layers.clear();
        state_.sink.reset();
        state_.detail.reset();
    }
    for (auto& layer : layers) {
        layer->stop();
    }
}

std::shared_ptr<LayerPipeline> DefaultStreamPipeline::layer(StreamLayer layer) const {
    std::lock_guard hold(lock_);
    const auto found = state_.layers.find(layer);
    return found == state_.layers.end() ? nullptr : found->second;
}

std::shared_ptr<DetailLayerCoordinator> DefaultStreamPipeline::detailCoordinator() const {
    std::lock_guard hold(lock_);
    return state_.detail;
}

std::optional<StreamPlan> DefaultStreamPipeline::basePlan() const {
    std::lock_guard hold(lock_);
    return state_.basePlan;
}

} // namespace druvel::streaming
