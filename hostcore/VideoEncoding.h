#pragma once

#include "hostcore/CapturedFrame.h"
#include "hostcore/EncodeOptions.h"
#include "hostcore/EncoderConfiguration.h"
#include "protocol/ConfigurationID.h"
#include "protocol/StreamID.h"
#include "protocol/VideoFrameMetadata.h"

#include <cstdint>
#include <exception>
#include <memory>

namespace druvel::hostcore {

class VideoEncoding;

// Receives encoder output, on the encoder's own output thread.
class EncodedFrameHandler {
public:
    virtual ~EncodedFrameHandler() = default;

    // One encoded frame with its metadata.
    virtual void didEncodeFrame(VideoEncoding& encoder, const protocol::EncodedVideoFrame& frame) = 0;
    // The session failed to encode; the caller decides whether to create it again.
    virtual void didFailEncoding(VideoEncoding& encoder, std::exception_ptr error) = 0;
};

// The video encoder of one layer.
class VideoEncoding {
public:
    virtual ~VideoEncoding() = default;

    // Replaces any previous encoder session with one for this configuration; every frame it
    // produces carries the two identifiers, and the next frame is a keyframe. Throws when the
    // session cannot be created.
    virtual void configure(const EncoderConfiguration& configuration, protocol::StreamID streamID,
                           protocol::ConfigurationID configurationID,
                           std::shared_ptr<EncodedFrameHandler> handler) = 0;
    // Submits one frame; its output or failure goes to the handler.
    virtual void encode(const CapturedFrame& frame, const EncodeOptions& options) = 0;
    // Changes the rate (bits per second) for the following frames without a new session.
    virtual void setTargetBitrate(std::uint32_t bitsPerSecond) = 0;
    // Ends the current session; its output still in flight is discarded.
    virtual void invalidate() = 0;
};

} // namespace druvel::hostcore
