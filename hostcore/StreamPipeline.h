#pragma once

#include "hostcore/EncodedFrameSink.h"
#include "hostcore/TransportFeedback.h"
#include "protocol/ControlMessages.h"
#include "protocol/DisplayInfo.h"
#include "protocol/DisplayMessages.h"
#include "protocol/FeatureFlags.h"

#include <memory>

namespace druvel::hostcore {

// One session's video pipeline: the base layer and, when negotiated, the detail layer.
//
// start, reconfigure, setCursorComposited and stop block their caller until done (they wait for
// the layers and the detail coordinator) and the first three throw. The controller calls them from
// the session's pipeline chain, one after another in the order it issued them; the other
// operations are called on the controller queue and return at once.
class StreamPipeline {
public:
    virtual ~StreamPipeline() = default;

    // Plans and starts the base layer; with the detail-layer feature it also creates the detail
    // layer and its coordinator, which start that layer only when the client's viewport asks for
    // it. Throws when already starting or started; after a start that threw, start may be tried
    // again.
    virtual void start(const protocol::DisplayInfo& display, const protocol::ClientCapabilities& client,
                       const protocol::ClientScreenInfo& screen, protocol::FeatureFlags features,
                       std::shared_ptr<EncodedFrameSink> sink) = 0;
    // Re-plans for a changed or other display; throws when no layer runs.
    virtual void reconfigure(const protocol::DisplayInfo& display) = 0;
    virtual void handleViewportUpdate(const protocol::ViewportUpdate& update) = 0;
    virtual void handleKeyframeRequest(const protocol::KeyframeRequest& request) = 0;
    virtual void handleLTRAcknowledgement(const protocol::LTRAcknowledgement& acknowledgement) = 0;
    virtual void handleReceiverReport(const protocol::ReceiverReport& report,
                                      const TransportFeedback& feedback) = 0;
    // true: the host draws the pointer into the video even when the client-drawn cursor was
    // negotiated; false: back to the negotiated behaviour. Running layers are re-planned; before
    // start only the flag is recorded.
    virtual void setCursorComposited(bool composited) = 0;
    // Shuts the detail coordinator down and stops every layer.
    virtual void stop() noexcept = 0;
};

// The pipeline as the controller holds it; adds nothing to StreamPipeline.
class HostStreamPipeline : public StreamPipeline {};

} // namespace druvel::hostcore
