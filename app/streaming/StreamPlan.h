#pragma once

#include "app/streaming/RateController.h"
#include "app/streaming/StreamingHash.h"
#include "protocol/ChromaFormat.h"
#include "protocol/Geometry.h"
#include "protocol/VideoCodec.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::streaming {

// The plan of one video layer.
struct StreamPlan {
    protocol::VideoCodec codec = protocol::VideoCodec::h264;
    protocol::ChromaFormat chroma = protocol::ChromaFormat::yuv420;   // always yuv420 here
    // Encoded frames, pixels; in a base plan both sides even and at least 2.
    protocol::PixelSize encodedSize;
    std::uint16_t frameRate = 1;            // highest frame rate, at least 1
    std::uint32_t initialBitrate = 0;       // bits per second, within limits
    RateController::Limits limits;
    bool enableLTR = false;                 // long-term reference frames are used
    bool showsCursor = true;                // the host draws the pointer into the video
    protocol::DisplayRect sourceRect;       // captured region of the display, points

    bool operator==(const StreamPlan&) const = default;
};

} // namespace druvel::streaming

template <>
struct std::hash<druvel::streaming::StreamPlan> {
    std::size_t operator()(const druvel::streaming::StreamPlan& p) const noexcept {
        return druvel::streaming::hashStreamingFields(p.codec, p.chroma, p.encodedSize, p.frameRate,
                                                      p.initialBitrate, p.limits, p.enableLTR,
                                                      p.showsCursor, p.sourceRect);
    }
};
