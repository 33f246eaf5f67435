#include "tests/support/VideoTestFrames.h"

#include "protocol/BinaryVideoFrameMetadataCodec.h"
#include "transport/VideoFrameSerializer.h"

#include <exception>

namespace druvel::transport::test {

namespace {

// Metadata without parameter sets and token encodes to 60 bytes.
constexpr std::size_t plainMetadataSize = 60;

} // namespace

protocol::EncodedVideoFrame makeVideoFrame(std::uint8_t stream, std::uint32_t frameNumber, std::size_t payloadSize,
                                           bool keyframe, std::uint64_t captureTime) {
    protocol::EncodedVideoFrame frame;
    frame.metadata.streamID = protocol::StreamID{stream};
    frame.metadata.frameNumber = protocol::FrameNumber{frameNumber};
    frame.metadata.configurationID = protocol::ConfigurationID{1};
    if (keyframe) {
        frame.metadata.flags = protocol::VideoFrameFlags::keyframe;
    }
    frame.metadata.captureTime = protocol::HostTimestamp{captureTime};
    frame.metadata.encodeCompleteTime = protocol::HostTimestamp{captureTime + 1000};
    frame.payload.resize(payloadSize);
    for (std::size_t i = 0; i < payloadSize; ++i) {
        frame.payload[i] = static_cast<std::uint8_t>(i * 31 + frameNumber * 7 + stream * 101 + (i >> 8));
    }
    return frame;
}

Bytes serializeVideoFrame(const protocol::EncodedVideoFrame& frame) {
    return VideoFrameSerializer::serialize(frame, protocol::BinaryVideoFrameMetadataCodec{});
}

Bytes serializedVideoFrameOfSize(std::uint8_t stream, std::uint32_t frameNumber, std::size_t size, bool keyframe,
                                 std::uint64_t captureTime) {
    const std::size_t payload = size > plainMetadataSize ? size - plainMetadataSize : 0;
    return serializeVideoFrame(makeVideoFrame(stream, frameNumber, payload, keyframe, captureTime));
}

VideoFrameInspector videoFrameInspector() {
    return [](ByteView serialized) -> std::optional<VideoFrameInfo> {
        try {
            const auto frame = VideoFrameSerializer::parse(serialized, protocol::BinaryVideoFrameMetadataCodec{});
            return VideoFrameInfo{frame.metadata.captureTime.rawValue,
                                  frame.metadata.flags.contains(protocol::VideoFrameFlags::keyframe)};
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
}

} // namespace druvel::transport::test
