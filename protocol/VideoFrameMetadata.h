#pragma once

#include "platform/Bytes.h"
#include "protocol/ConfigurationID.h"
#include "protocol/FrameNumber.h"
#include "protocol/Geometry.h"
#include "protocol/HostTimestamp.h"
#include "protocol/MessageHash.h"
#include "protocol/StreamID.h"
#include "protocol/VideoFrameFlags.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace druvel::protocol {

class WireWriter;
class WireReader;

// What the receiver needs to know about one encoded video frame besides its picture.
struct VideoFrameMetadata {
    StreamID streamID;
    FrameNumber frameNumber;
    // The encoder configuration the frame was made with, as announced by StreamConfiguration.
    ConfigurationID configurationID;
    VideoFrameFlags flags;
    HostTimestamp captureTime;
    HostTimestamp encodeCompleteTime;
    // The display region, in points, the picture shows.
    DisplayRect sourceRect;
    // The codec's parameter sets: carried with keyframes, empty otherwise.
    std::vector<Bytes> parameterSets;
    // The long-term-reference token the client returns in LTRAcknowledgement.
    std::optional<std::uint32_t> ltrToken;

    // Writes fields 1 to 9 (without the length prefix, which the codec adds).
    void encode(WireWriter& writer) const;
    static VideoFrameMetadata decode(WireReader& reader);

    bool operator==(const VideoFrameMetadata&) const = default;
};

// One encoded frame as the transport carries it: the metadata's encoding followed by the payload.
struct EncodedVideoFrame {
    VideoFrameMetadata metadata;
    // The encoded picture.
    Bytes payload;

    bool operator==(const EncodedVideoFrame&) const = default;
};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::VideoFrameMetadata> {
    std::size_t operator()(const druvel::protocol::VideoFrameMetadata& m) const noexcept {
        return druvel::protocol::FieldHasher{}
            .add(m.streamID)
            .add(m.frameNumber)
            .add(m.configurationID)
            .add(m.flags)
            .add(m.captureTime)
            .add(m.encodeCompleteTime)
            .add(m.sourceRect)
            .add(m.parameterSets)
            .add(m.ltrToken)
            .value();
    }
};

template <>
struct std::hash<druvel::protocol::EncodedVideoFrame> {
    std::size_t operator()(const druvel::protocol::EncodedVideoFrame& f) const noexcept {
        return druvel::protocol::FieldHasher{}.add(f.metadata).add(f.payload).value();
    }
};
