#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace druvel::hostcore {

// Pixel layout a capture source is asked to deliver. Layers always ask for the bi-planar 4:2:0
// video-range layout (NV12); BGRA exists for sources that can deliver it.
enum class CapturePixelFormat : std::uint8_t {
    yuv420BiPlanarVideoRange = 0,
    bgra = 1,
};

constexpr std::optional<CapturePixelFormat> capturePixelFormatFromRaw(std::uint8_t raw) {
    if (raw > 1) {
        return std::nullopt;
    }
    return static_cast<CapturePixelFormat>(raw);
}

constexpr std::uint8_t rawValue(CapturePixelFormat value) { return static_cast<std::uint8_t>(value); }

constexpr std::string_view caseName(CapturePixelFormat value) {
    switch (value) {
    case CapturePixelFormat::yuv420BiPlanarVideoRange: return "yuv420BiPlanarVideoRange";
    case CapturePixelFormat::bgra: return "bgra";
    }
    return "unknown";
}

} // namespace druvel::hostcore
