#pragma once

#include "platform/Bytes.h"
#include "protocol/VideoFrameMetadata.h"
#include "transport/VideoFrameInfo.h"

#include <cstddef>
#include <cstdint>

namespace druvel::transport::test {

// A frame with recognisable content: the payload bytes depend on stream, frame number and position,
// so that a frame put together from the wrong pieces shows.
protocol::EncodedVideoFrame makeVideoFrame(std::uint8_t stream, std::uint32_t frameNumber, std::size_t payloadSize,
                                           bool keyframe = false, std::uint64_t captureTime = 0);

// The frame as the transport carries it, through the binary metadata codec.
Bytes serializeVideoFrame(const protocol::EncodedVideoFrame& frame);

// A serialised frame whose whole length is exactly `size` bytes (at least the metadata's 60).
Bytes serializedVideoFrameOfSize(std::uint8_t stream, std::uint32_t frameNumber, std::size_t size,
                                 bool keyframe = false, std::uint64_t captureTime = 0);

// Reads capture time and keyframe flag with the binary metadata codec, as the session core does.
VideoFrameInspector videoFrameInspector();

} // namespace druvel::transport::test
