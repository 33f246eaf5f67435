#include "app/streaming/StreamPlanner.h"

#include "platform/Saturating.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace druvel::streaming {

namespace {

using protocol::PixelSize;
using protocol::VideoCodec;

// Bitrate per pixel per frame, and the ceiling of any layer.
constexpr double maximumBitsPerPixel(VideoCodec codec) { return codec == VideoCodec::hevc ? 0.12 : 0.16; }
constexpr double initialBitsPerPixel(VideoCodec codec) { return codec == VideoCodec::hevc ? 0.05 : 0.065; }
constexpr double minimumBitsPerPixel = 0.004;
constexpr double bitrateCeiling = 150'000'000;
constexpr double bitrateFloor = 1'000'000;
// Largest pixel budget the fit's square root is taken of.
constexpr std::int64_t largestFitBudget = (std::int64_t{1} << 62) - 2;
// Highest refresh rate taken from a display.
constexpr double highestRefreshRate = 65'535;

constexpr std::int64_t evenDown(std::int64_t value) { return value - (value % 2 + 2) % 2; }

std::int64_t truncated(double value) { return platform::clampToInteger<std::int64_t>(value); }

PixelSize pixelSize(std::int64_t width, std::int64_t height) {
    return PixelSize{static_cast<std::int32_t>(std::clamp<std::int64_t>(width, 2, std::numeric_limits<std::int32_t>::max())),
                     static_cast<std::int32_t>(std::clamp<std::int64_t>(height, 2, std::numeric_limits<std::int32_t>::max()))};
}

// Steps the width down by 2 and derives the height from the aspect ratio until the size fits the
// budget; never below a width of 2 (a budget under 4 pixels cannot be met, the loop still ends).
void stepDownToBudget(std::int64_t& width, std::int64_t& height, std::int64_t w, std::int64_t h,
                      std::int64_t budget) {
    while (width > 2 && width * height > budget) {
        width -= 2;
        height = evenDown(width * h / w);
    }
}

double pixelRate(PixelSize size, std::uint16_t frameRate) {
    return static_cast<double>(std::max<std::uint16_t>(frameRate, 1)) * static_cast<double>(size.width) *
           static_cast<double>(size.height);
}

} // namespace

protocol::FeatureFlags effectiveFeatures(protocol::FeatureFlags negotiated, bool cursorComposited) {
    if (!cursorComposited) {
        return negotiated;
    }
    return protocol::FeatureFlags{negotiated.rawValue & ~protocol::FeatureFlags::clientCursor.rawValue};
}

StreamPlan StreamPlanner::plan(const protocol::DisplayInfo& display, const protocol::ClientCapabilities& client,
                               const std::optional<protocol::ClientScreenInfo>& clientScreen,
                               protocol::FeatureFlags features) const {
    StreamPlan result;
    result.codec = chooseCodec(preferredCodecs, client.codecs);

    PixelSize size = display.pixelSize;
    if (features.contains(protocol::FeatureFlags::detailLayer) && clientScreen) {
        const std::int64_t longSide =
            std::max(clientScreen->nativePixelSize.width, clientScreen->nativePixelSize.height);
        size = fitToClient(size, longSide, fitToClientMaxPixels);
    }
    const std::int64_t decodeLimit = client.maxDecodePixels;
    const std::int64_t budget = decodeLimit != 0 && decodeLimit < maxPixels ? decodeLimit : maxPixels;
    result.encodedSize = capPixels(size, budget);

    result.frameRate = frameRate(display, client.maxFrameRate, maxFrameRate);
    result.initialBitrate = initialBitrate(result.codec, result.encodedSize, result.frameRate);
    result.limits = bitrateLimits(result.codec, result.encodedSize, result.frameRate);
    result.chroma = protocol::ChromaFormat::yuv420;
    result.enableLTR = features.contains(protocol::FeatureFlags::ltr);
    result.showsCursor = !features.contains(protocol::FeatureFlags::clientCursor);
    result.sourceRect = protocol::DisplayRect{protocol::DisplayPoint{0, 0}, display.size};
    return result;
}

VideoCodec StreamPlanner::chooseCodec(const std::vector<VideoCodec>& preferred,
                                      const std::vector<VideoCodec>& offered) {
    for (VideoCodec codec : preferred) {
        if (std::find(offered.begin(), offered.end(), codec) != offered.end()) {
            return codec;
        }
    }
    if (!offered.empty()) {
        return offered.front();
    }
    return preferred.empty() ? VideoCodec::h264 : preferred.front();
}

PixelSize StreamPlanner::fitToClient(PixelSize size, std::int64_t clientLongSide, std::int64_t budget) {
    const std::int64_t w = std::max<std::int64_t>(size.width, 2);
    const std::int64_t h = std::max<std::int64_t>(size.height, 2);

    double clientFactor = 1.0;
    if (clientLongSide > 1) {
        const double quotient = static_cast<double>(clientLongSide) / static_cast<double>(std::max(w, h));
        if (quotient < 1) {
            clientFactor = quotient;
        }
    }
    double m = clientFactor;
    if (budget >= 1 && budget <= largestFitBudget) {
        m = std::min(std::sqrt(static_cast<double>(budget) / (static_cast<double>(w) * static_cast<double>(h))),
                     clientFactor);
    }
    if (m >= 1) {
        return pixelSize(evenDown(w), evenDown(h));
    }
    std::int64_t width = evenDown(truncated(std::round(m * static_cast<double>(w))));
    std::int64_t height = evenDown(truncated(std::round(m * static_cast<double>(h))));
    if (budget > 0) {
        stepDownToBudget(width, height, w, h, budget);
    }
    return pixelSize(width, height);
}

PixelSize StreamPlanner::capPixels(PixelSize size, std::int64_t budget) {
    const std::int64_t w = std::max<std::int64_t>(size.width, 2);
    const std::int64_t h = std::max<std::int64_t>(size.height, 2);
    if (w * h <= budget) {
        return pixelSize(evenDown(w), evenDown(h));
    }
    const double s = std::sqrt(static_cast<double>(budget) / (static_cast<double>(w) * static_cast<double>(h)));
    const std::int64_t targetWidth = truncated(s * static_cast<double>(w));
    const double aspect = static_cast<double>(w) / static_cast<double>(h);

    // The widest 16-aligned size within the budget whose aspect error is at most 0.5 %.
    if (targetWidth >= 64) {
        for (std::int64_t n = targetWidth / 16 * 16; n >= 64; n -= 16) {
            const std::int64_t r = 16 * truncated(std::round(static_cast<double>(n) / aspect / 16.0));
            if (r <= 0 || n * r > budget) {
                continue;
            }
            const double error = std::fabs(static_cast<double>(n) / static_cast<double>(r) / aspect - 1.0);
            if (error <= 0.005) {
                return pixelSize(n, r);
            }
        }
    }
    std::int64_t width = evenDown(targetWidth);
    std::int64_t height = evenDown(truncated(s * static_cast<double>(h)));
    stepDownToBudget(width, height, w, h, budget);
    return pixelSize(width, height);
}

std::uint16_t StreamPlanner::frameRate(const protocol::DisplayInfo& display, std::uint16_t clientMaxFrameRate,
                                       std::uint16_t plannerMaxFrameRate) {
    std::uint16_t n = clientMaxFrameRate != 0 && clientMaxFrameRate < plannerMaxFrameRate ? clientMaxFrameRate
                                                                                          : plannerMaxFrameRate;
    // A refresh rate below 1 means the display reports none; a non-finite one is ignored too, and
    // a huge one counts as 65,535 so that the conversion stays in range.
    const double refresh = display.refreshRate;
    if (std::isfinite(refresh) && refresh >= 1) {
        const auto rounded = static_cast<std::uint16_t>(std::round(std::min(refresh, highestRefreshRate)));
        n = std::min(n, rounded);
    }
    return n <= 1 ? std::uint16_t{1} : n;
}

RateController::Limits StreamPlanner::bitrateLimits(VideoCodec codec, PixelSize size, std::uint16_t frameRate) {
    const double rate = pixelRate(size, frameRate);
    const auto maximum =
        platform::clampToInteger<std::uint32_t>(std::min(bitrateCeiling, rate * maximumBitsPerPixel(codec)));
    const auto minimum =
        platform::clampToInteger<std::uint32_t>(std::max(bitrateFloor, minimumBitsPerPixel * rate));
    return RateController::Limits{std::min(minimum, maximum), maximum};
}

std::uint32_t StreamPlanner::initialBitrate(VideoCodec codec, PixelSize size, std::uint16_t frameRate) {
    const auto limits = bitrateLimits(codec, size, frameRate);
    const auto initial = platform::clampToInteger<std::uint32_t>(pixelRate(size, frameRate) * initialBitsPerPixel(codec));
    return std::min(std::max(initial, limits.minimum), limits.maximum);
}

} // namespace druvel::streaming
