#pragma once

#include "protocol/FrameNumber.h"
#include "protocol/SessionMessage.h"
#include "protocol/StreamID.h"
#include "protocol/VideoFrameMetadata.h"
#include "transport/FrameReceiveTiming.h"
#include "transport/TransportDiagnostics.h"
#include "transport/TransportState.h"
#include "transport/TransportStats.h"

namespace druvel::transport {

// What a session core reports upward, on the transport queue. The core holds its sink weakly and
// skips reports while it is gone.
class SessionEventSink {
public:
    virtual ~SessionEventSink() = default;

    virtual void reportState(const TransportState& state) = 0;
    virtual void reportMessage(const protocol::SessionMessage& message) = 0;
    virtual void reportVideoFrame(const protocol::EncodedVideoFrame& frame, const FrameReceiveTiming& timing) = 0;
    virtual void reportLostFrame(protocol::FrameNumber frameNumber, protocol::StreamID stream) = 0;
    virtual void reportStats(const TransportStats& stats, const TransportDiagnostics& diagnostics) = 0;
};

} // namespace druvel::transport
