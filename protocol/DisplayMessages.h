#pragma once

#include "protocol/ChromaFormat.h"
#include "protocol/ConfigurationID.h"
#include "protocol/DisplayID.h"
#include "protocol/DisplayInfo.h"
#include "protocol/FrameNumber.h"
#include "protocol/Geometry.h"
#include "protocol/KeyframeReason.h"
#include "protocol/StreamID.h"
#include "protocol/StreamLayer.h"
#include "protocol/ValueHash.h"
#include "protocol/VideoCodec.h"
#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace druvel::protocol {

// Messages that choose the display, describe each video stream and carry the client's feedback on
// it. Video frames themselves travel with their own metadata, whose streamID, frameNumber,
// configurationID and long-term-reference token these messages refer to. Each record's
// encode/decode handles its payload only; every field must be present on decoding.

// The host's displays (0x0101), sent when they change.
struct DisplayList {
    static constexpr std::uint16_t typeCode = 0x0101;

    std::vector<DisplayInfo> displays;  // at most 4,096
    DisplayID activeDisplay;            // the display being streamed

    void encode(WireWriter& writer) const;
    static DisplayList decode(WireReader& reader);

    bool operator==(const DisplayList&) const = default;
};

// The display the client wants to see (0x0102).
struct SelectDisplay {
    static constexpr std::uint16_t typeCode = 0x0102;

    DisplayID displayID;

    void encode(WireWriter& writer) const;
    static SelectDisplay decode(WireReader& reader);

    bool operator==(const SelectDisplay&) const = default;
};

// One video stream as set up or changed by the host (0x0103), 57 payload bytes.
struct StreamConfiguration {
    static constexpr std::uint16_t typeCode = 0x0103;

    StreamID streamID;
    ConfigurationID configurationID;  // generation of the encoder configuration; frames carry it
    StreamLayer layer = StreamLayer::base;
    bool isActive = false;
    DisplayID displayID;
    VideoCodec codec = VideoCodec::h264;
    ChromaFormat chroma = ChromaFormat::yuv420;
    PixelSize encodedSize;
    DisplayRect sourceRect;  // the region of the display the stream covers, in points
    std::uint16_t maxFrameRate = 0;
    std::uint32_t targetBitrate = 0;  // bits per second

    void encode(WireWriter& writer) const;
    static StreamConfiguration decode(WireReader& reader);

    bool operator==(const StreamConfiguration&) const = default;
};

// The client's view of the display (0x0104), 65 payload bytes.
struct ViewportUpdate {
    static constexpr std::uint16_t typeCode = 0x0104;

    std::uint32_t sequence = 0;  // counts the client's viewport updates
    DisplayID displayID;
    DisplayRect visibleRect;  // in points; taken as it comes, even with a negative extent
    PixelSize viewPixelSize;
    DisplaySize velocity;  // points per second on each axis
    bool isInteracting = false;  // the user is panning or zooming right now

    void encode(WireWriter& writer) const;
    static ViewportUpdate decode(WireReader& reader);

    bool operator==(const ViewportUpdate&) const = default;
};

// The client needs a keyframe on a stream (0x0105), 3 or 7 payload bytes.
struct KeyframeRequest {
    static constexpr std::uint16_t typeCode = 0x0105;

    StreamID streamID;
    KeyframeReason reason = KeyframeReason::decoderError;
    std::optional<FrameNumber> lastDecodedFrame;

    void encode(WireWriter& writer) const;
    static KeyframeRequest decode(WireReader& reader);

    bool operator==(const KeyframeRequest&) const = default;
};

// The client holds a long-term reference frame (0x0106), 9 payload bytes.
struct LTRAcknowledgement {
    static constexpr std::uint16_t typeCode = 0x0106;

    StreamID streamID;
    FrameNumber frameNumber;
    std::uint32_t token = 0;  // that frame's long-term-reference token

    void encode(WireWriter& writer) const;
    static LTRAcknowledgement decode(WireReader& reader);

    bool operator==(const LTRAcknowledgement&) const = default;
};

// The client's reception figures for one stream and one interval (0x0107), 37 payload bytes.
struct ReceiverReport {
    static constexpr std::uint16_t typeCode = 0x0107;

    StreamID streamID;
    std::uint32_t intervalMicroseconds = 0;
    FrameNumber highestFrame;
    std::uint32_t receivedBytes = 0;
    std::uint32_t receivedFragments = 0;
    std::uint32_t lostFragments = 0;
    std::uint32_t fecRecoveredFragments = 0;  // rebuilt from parity
    std::uint16_t framesDropped = 0;
    std::int32_t delayGradient = 0;  // the client's signed delay-gradient measure
    std::uint32_t meanDecodeMicroseconds = 0;
    std::uint16_t presentedFrames = 0;

    void encode(WireWriter& writer) const;
    static ReceiverReport decode(WireReader& reader);

    bool operator==(const ReceiverReport&) const = default;
};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::DisplayList> {
    std::size_t operator()(const druvel::protocol::DisplayList& m) const noexcept {
        using namespace druvel::protocol;
        std::size_t seed = std::hash<std::size_t>{}(m.displays.size());
        for (const auto& display : m.displays) {
            hashCombine(seed, std::hash<DisplayInfo>{}(display));
        }
        hashCombine(seed, std::hash<DisplayID>{}(m.activeDisplay));
        return seed;
    }
};

template <>
struct std::hash<druvel::protocol::SelectDisplay> {
    std::size_t operator()(const druvel::protocol::SelectDisplay& m) const noexcept {
        return std::hash<druvel::protocol::DisplayID>{}(m.displayID);
    }
};

template <>
struct std::hash<druvel::protocol::StreamConfiguration> {
    std::size_t operator()(const druvel::protocol::StreamConfiguration& m) const noexcept {
        using namespace druvel::protocol;
        std::size_t seed = std::hash<StreamID>{}(m.streamID);
        hashCombine(seed, std::hash<ConfigurationID>{}(m.configurationID));
        hashCombine(seed, std::hash<StreamLayer>{}(m.layer));
        hashCombine(seed, std::hash<bool>{}(m.isActive));
        hashCombine(seed, std::hash<DisplayID>{}(m.displayID));
        hashCombine(seed, std::hash<VideoCodec>{}(m.codec));
        hashCombine(seed, std::hash<ChromaFormat>{}(m.chroma));
        hashCombine(seed, std::hash<PixelSize>{}(m.encodedSize));
        hashCombine(seed, std::hash<DisplayRect>{}(m.sourceRect));
        hashCombine(seed, std::hash<std::uint16_t>{}(m.maxFrameRate));
        hashCombine(seed, std::hash<std::uint32_t>{}(m.targetBitrate));
        return seed;
    }
};

template <>
struct std::hash<druvel::protocol::ViewportUpdate> {
    std::size_t operator()(const druvel::protocol::ViewportUpdate& m) const noexcept {
        using namespace druvel::protocol;
        std::size_t seed = std::hash<std::uint32_t>{}(m.sequence);
        hashCombine(seed, std::hash<DisplayID>{}(m.displayID));
        hashCombine(seed, std::hash<DisplayRect>{}(m.visibleRect));
        hashCombine(seed, std::hash<PixelSize>{}(m.viewPixelSize));
        hashCombine(seed, std::hash<DisplaySize>{}(m.velocity));
        hashCombine(seed, std::hash<bool>{}(m.isInteracting));
        return seed;
    }
};

template <>
struct std::hash<druvel::protocol::KeyframeRequest> {
    std::size_t operator()(const druvel::protocol::KeyframeRequest& m) const noexcept {
        using namespace druvel::protocol;
        std::size_t seed = std::hash<StreamID>{}(m.streamID);
        hashCombine(seed, std::hash<KeyframeReason>{}(m.reason));
        hashCombine(seed, std::hash<bool>{}(m.lastDecodedFrame.has_value()));
        if (m.lastDecodedFrame) {
            hashCombine(seed, std::hash<FrameNumber>{}(*m.lastDecodedFrame));
        }
        return seed;
    }
};

template <>
struct std::hash<druvel::protocol::LTRAcknowledgement> {
    std::size_t operator()(const druvel::protocol::LTRAcknowledgement& m) const noexcept {
        using namespace druvel::protocol;
        std::size_t seed = std::hash<StreamID>{}(m.streamID);
        hashCombine(seed, std::hash<FrameNumber>{}(m.frameNumber));
        hashCombine(seed, std::hash<std::uint32_t>{}(m.token));
        return seed;
    }
};

template <>
struct std::hash<druvel::protocol::ReceiverReport> {
    std::size_t operator()(const druvel::protocol::ReceiverReport& m) const noexcept {
        using namespace druvel::protocol;
        std::size_t seed = std::hash<StreamID>{}(m.streamID);
        hashCombine(seed, std::hash<std::uint32_t>{}(m.intervalMicroseconds));
        hashCombine(seed, std::hash<FrameNumber>{}(m.highestFrame));
        hashCombine(seed, std::hash<std::uint32_t>{}(m.receivedBytes));
        hashCombine(seed, std::hash<std::uint32_t>{}(m.receivedFragments));
        hashCombine(seed, std::hash<std::uint32_t>{}(m.lostFragments));
        hashCombine(seed, std::hash<std::uint32_t>{}(m.fecRecoveredFragments));
        hashCombine(seed, std::hash<std::uint16_t>{}(m.framesDropped));
        hashCombine(seed, std::hash<std::int32_t>{}(m.delayGradient));
        hashCombine(seed, std::hash<std::uint32_t>{}(m.meanDecodeMicroseconds));
        hashCombine(seed, std::hash<std::uint16_t>{}(m.presentedFrames));
        return seed;
    }
};
