#pragma once

#include "protocol/WireEnum.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace druvel::protocol {

// H.264 or HEVC (H.265). The byte 0 is no codec.
enum class VideoCodec : std::uint8_t {
    h264 = 1,
    hevc = 2,
};

constexpr std::optional<VideoCodec> videoCodecFromRaw(std::uint8_t raw) {
    if (raw < 1 || raw > 2) {
        return std::nullopt;
    }
    return static_cast<VideoCodec>(raw);
}

constexpr std::uint8_t rawValue(VideoCodec value) { return static_cast<std::uint8_t>(value); }

constexpr std::string_view caseName(VideoCodec value) {
    switch (value) {
    case VideoCodec::h264: return "h264";
    case VideoCodec::hevc: return "hevc";
    }
    return "unknown";
}

template <>
struct WireEnum<VideoCodec> {
    static constexpr std::string_view typeName = "VideoCodec";
    static constexpr std::optional<VideoCodec> fromRaw(std::uint8_t raw) { return videoCodecFromRaw(raw); }
};

} // namespace druvel::protocol
