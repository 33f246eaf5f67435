#pragma once

// The video pipeline of one client session: the base layer, and with the detail-layer feature the
// detail layer and its coordinator. Plans the base layer from the display, the client's Hello and
// the effective features (without the client-drawn cursor while the host composites the cursor),
// routes each video-channel message to the layer carrying its stream, scales the bandwidth estimate
// by the layer's share before rate control, and keeps the detail coordinator told of the display,
// the base plan and the sink. start, reconfigure and setCursorComposited return once the
// coordinator is idle; stop once the detail layer is off and every layer has stopped.

#include "app/streaming/DetailLayerCoordinator.h"
#include "app/streaming/LayerPipeline.h"
#include "app/streaming/PipelineExecution.h"
#include "app/streaming/PipelineScheduling.h"
#include "app/streaming/StreamPipelineSettings.h"
#include "app/streaming/StreamPlan.h"
#include "hostcore/CaptureSource.h"
#include "hostcore/StreamPipeline.h"
#include "hostcore/VideoEncoding.h"
#include "protocol/MonotonicClock.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace druvel::streaming {

class DefaultStreamPipeline final : public hostcore::HostStreamPipeline {
public:
    // Makes a layer's capture source; the queue is the layer's, where frames must be delivered.
    using CaptureFactory = std::function<std::shared_ptr<hostcore::CaptureSource>(
        protocol::StreamLayer, std::shared_ptr<platform::SerialQueue>)>;
    using EncoderFactory = std::function<std::shared_ptr<hostcore::VideoEncoding>(protocol::StreamLayer)>;

    DefaultStreamPipeline(StreamPipelineSettings settings, CaptureFactory captureFactory, EncoderFactory encoderFactory,
                          std::shared_ptr<protocol::MonotonicClock> clock, std::shared_ptr<PipelineScheduling> scheduler,
                          std::shared_ptr<PipelineExecution> execution, PipelineLog log = {});

    void start(const protocol::DisplayInfo& display, const protocol::ClientCapabilities& client,
               const protocol::ClientScreenInfo& screen, protocol::FeatureFlags features,
               std::shared_ptr<hostcore::EncodedFrameSink> sink) override;
    void reconfigure(const protocol::DisplayInfo& display) override;
    void handleViewportUpdate(const protocol::ViewportUpdate& update) override;
    void handleKeyframeRequest(const protocol::KeyframeRequest& request) override;
    void handleLTRAcknowledgement(const protocol::LTRAcknowledgement& acknowledgement) override;
    void handleReceiverReport(const protocol::ReceiverReport& report, const hostcore::TransportFeedback& feedback) override;
    void setCursorComposited(bool composited) override;
    void stop() noexcept override;

    // Diagnostics: the running layer, the coordinator and the base plan, when there are.
    std::shared_ptr<LayerPipeline> layer(protocol::StreamLayer layer) const;
    std::shared_ptr<DetailLayerCoordinator> detailCoordinator() const;
    std::optional<StreamPlan> basePlan() const;

private:
    struct State {
        std::map<protocol::StreamLayer, std::shared_ptr<LayerPipeline>> layers;
        std::shared_ptr<DetailLayerCoordinator> detail;
        std::optional<StreamPlan> basePlan;
        std::optional<protocol::DisplayInfo> display;
        std::optional<protocol::ClientCapabilities> client;
        std::optional<protocol::ClientScreenInfo> clientScreen;
        protocol::FeatureFlags features;
        std::shared_ptr<hostcore::EncodedFrameSink> sink;
        bool starting = false;
        bool cursorComposited = false;
    };

    std::shared_ptr<LayerPipeline> makeLayer(protocol::StreamLayer layer);
    std::shared_ptr<LayerPipeline> findLayer(protocol::StreamID streamID) const;
    void pushDetailContext(bool clear);

    const StreamPipelineSettings settings_;
    const CaptureFactory captureFactory_;
    const EncoderFactory encoderFactory_;
    const std::shared_ptr<protocol::MonotonicClock> clock_;
    const std::shared_ptr<PipelineScheduling> scheduler_;
    const std::shared_ptr<PipelineExecution> execution_;
    const PipelineLog log_;

    mutable std::mutex lock_;
    State state_;
};

} // namespace druvel::streaming
