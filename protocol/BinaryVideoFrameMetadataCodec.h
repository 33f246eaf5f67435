#pragma once

#include "platform/Bytes.h"
#include "protocol/VideoFrameMetadata.h"

#include <cstddef>
#include <cstdint>

namespace druvel::protocol {

// A frame's metadata read from the head of its bytes, and where the payload starts.
struct DecodedVideoFrameMetadata {
    VideoFrameMetadata metadata;
    // Bytes taken by the metadata, its two-byte length prefix included: the payload starts here.
    std::size_t consumed = 0;

    bool operator==(const DecodedVideoFrameMetadata&) const = default;
};

// Turns video frame metadata into bytes and back. Both calls throw WireError.
class VideoFrameMetadataCoding {
public:
    virtual ~VideoFrameMetadataCoding() = default;

    virtual Bytes encode(const VideoFrameMetadata& metadata) const = 0;
    // The bytes may continue past the metadata (the frame's payload); nothing past the announced
    // body is ever read.
    virtual DecodedVideoFrameMetadata decode(ByteView bytes) const = 0;
};

// The binary form: a uint16 body length L, then the body (fields in declaration order). The whole
// encoding is L + 2 bytes, L at most 65,535. Stateless; any thread may use one value.
class BinaryVideoFrameMetadataCodec final : public VideoFrameMetadataCoding {
public:
    // Largest encoding: the prefix and a body of 65,535 bytes.
    static constexpr std::int64_t encodingLimit = 65537;

    Bytes encode(const VideoFrameMetadata& metadata) const override;
    DecodedVideoFrameMetadata decode(ByteView bytes) const override;
};

} // namespace druvel::protocol
