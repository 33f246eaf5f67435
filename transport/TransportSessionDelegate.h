#pragma once

#include "protocol/FrameNumber.h"
#include "protocol/SessionMessage.h"
#include "protocol/StreamID.h"
#include "protocol/VideoFrameMetadata.h"
#include "transport/FrameReceiveTiming.h"
#include "transport/TransportState.h"
#include "transport/TransportStats.h"

#include <memory>

namespace druvel::transport {

class TransportSession;

// The owner's receiver of a session's events. Every call runs on the queue the owner gave with the
// delegate, one call per event, in the order the session recorded the events.
class TransportSessionDelegate {
public:
    virtual ~TransportSessionDelegate() = default;

    virtual void didChangeState(const std::shared_ptr<TransportSession>& session, const TransportState& state) = 0;
    virtual void didReceiveMessage(const std::shared_ptr<TransportSession>& session,
                                   const protocol::SessionMessage& message) = 0;
    virtual void didReceiveVideoFrame(const std::shared_ptr<TransportSession>& session,
                                      const protocol::EncodedVideoFrame& frame, const FrameReceiveTiming& timing) = 0;
    virtual void didLoseVideoFrame(const std::shared_ptr<TransportSession>& session, protocol::FrameNumber frameNumber,
                                   protocol::StreamID stream) = 0;
    virtual void didUpdateStats(const std::shared_ptr<TransportSession>& session, const TransportStats& stats) = 0;
};

} // namespace druvel::transport
