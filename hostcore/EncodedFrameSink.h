#pragma once

#include "hostcore/StreamPipelineEvent.h"
#include "protocol/SessionMessage.h"
#include "protocol/VideoFrameMetadata.h"

namespace druvel::hostcore {

// Where a pipeline delivers what it produces for the client. Called from the encoder's thread and
// the layer's queue; implementations are thread-safe.
class EncodedFrameSink {
public:
    virtual ~EncodedFrameSink() = default;

    virtual void sendVideoFrame(const protocol::EncodedVideoFrame& frame) = 0;
    // A message for the client (the pipeline sends its stream configurations this way).
    virtual void send(const protocol::SessionMessage& message) = 0;
    // A layer's health, for the owner of the pipeline.
    virtual void reportEvent(const StreamPipelineEvent& event) = 0;
};

} // namespace druvel::hostcore
