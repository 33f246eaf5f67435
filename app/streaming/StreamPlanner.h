#pragma once

// Stream planning.
//
// Turns a display, the client's capabilities and the effective features into the base layer's
// plan: codec (the host's order of preference decides among what the client decodes), encoded
// size, frame rate and bitrates. The size starts at the display's pixels; with the detail layer
// negotiated it is first fitted to the client's screen (long side) within fitToClientMaxPixels,
// then capped to the client's decode limit or maxPixels, keeping the aspect ratio and preferring
// 16-aligned sides within 0.5 % aspect error. The frame rate is the smallest of the planner's
// maximum, the client's and the display's refresh rate. Bitrates scale with the pixel rate:
// initial 0.065 (h264) or 0.05 (hevc) bits per pixel, maximum 0.16 or 0.12 up to 150 Mb/s,
// minimum 0.004 but at least 1 Mb/s (never above the maximum).
//
// Pure functions without state, threads or failures; planning runs a few times per session, never
// per frame. Sizes and budgets are signed 64-bit in the arithmetic.

#include "app/streaming/RateController.h"
#include "app/streaming/StreamPlan.h"
#include "app/streaming/StreamingHash.h"
#include "protocol/ControlMessages.h"
#include "protocol/DisplayInfo.h"
#include "protocol/FeatureFlags.h"
#include "protocol/Geometry.h"
#include "protocol/VideoCodec.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace druvel::streaming {

// The features planning uses: the negotiated ones without the client-drawn cursor while the host
// composites the cursor into the video.
protocol::FeatureFlags effectiveFeatures(protocol::FeatureFlags negotiated, bool cursorComposited);

struct StreamPlanner {
    // Codecs in the host's order of preference; never empty. Software HEVC costs several times the
    // time of H.264 per frame here, so H.264 comes first.
    std::vector<protocol::VideoCodec> preferredCodecs = {protocol::VideoCodec::h264, protocol::VideoCodec::hevc};
    // Pixel budget of an encoded frame when the client states none or a larger one.
    std::int64_t maxPixels = 6'000'000;
    // Highest frame rate.
    std::uint16_t maxFrameRate = 60;
    // Pixel budget when the base layer is fitted to the client's screen (detail layer negotiated).
    std::int64_t fitToClientMaxPixels = 3'686'400;

    // The base layer's plan. The client screen is known whenever the pipeline starts.
    StreamPlan plan(const protocol::DisplayInfo& display, const protocol::ClientCapabilities& client,
                    const std::optional<protocol::ClientScreenInfo>& clientScreen,
                    protocol::FeatureFlags features) const;

    // The first preferred codec the client also offers; else the client's first; else the first
    // preferred one.
    static protocol::VideoCodec chooseCodec(const std::vector<protocol::VideoCodec>& preferred,
                                            const std::vector<protocol::VideoCodec>& offered);
    // Scales the size down to the client's long side and to the budget; sides even, at least 2.
    static protocol::PixelSize fitToClient(protocol::PixelSize size, std::int64_t clientLongSide,
                                           std::int64_t budget);
    // Scales the size down to the pixel budget, keeping the aspect ratio and preferring sides that
    // are multiples of 16; sides even, at least 2.
    static protocol::PixelSize capPixels(protocol::PixelSize size, std::int64_t budget);
    // The smallest of the planner's maximum, the client's (0: none stated) and the display's
    // refresh rate (ignored when below 1 or not finite); at least 1.
    static std::uint16_t frameRate(const protocol::DisplayInfo& display, std::uint16_t clientMaxFrameRate,
                                   std::uint16_t plannerMaxFrameRate);
    static RateController::Limits bitrateLimits(protocol::VideoCodec codec, protocol::PixelSize size,
                                                std::uint16_t frameRate);
    static std::uint32_t initialBitrate(protocol::VideoCodec codec, protocol::PixelSize size,
                                        std::uint16_t frameRate);

    bool operator==(const StreamPlanner&) const = default;
};

} // namespace druvel::streaming

template <>
struct std::hash<druvel::streaming::StreamPlanner> {
    std::size_t operator()(const druvel::streaming::StreamPlanner& p) const noexcept {
        std::size_t seed = 0;
        for (auto codec : p.preferredCodecs) {
            druvel::protocol::hashCombine(seed, std::hash<druvel::protocol::VideoCodec>{}(codec));
        }
        druvel::protocol::hashCombine(
            seed, druvel::streaming::hashStreamingFields(p.maxPixels, p.maxFrameRate, p.fitToClientMaxPixels));
        return seed;
    }
};
