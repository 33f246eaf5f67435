#pragma once

#include "protocol/WireEnum.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace druvel::protocol {

// 4:2:0 or 4:4:4 chroma sampling.
enum class ChromaFormat : std::uint8_t {
    yuv420 = 0,
    yuv444 = 1,
};

constexpr std::optional<ChromaFormat> chromaFormatFromRaw(std::uint8_t raw) {
    if (raw > 1) {
        return std::nullopt;
    }
    return static_cast<ChromaFormat>(raw);
}

constexpr std::uint8_t rawValue(ChromaFormat value) { return static_cast<std::uint8_t>(value); }

constexpr std::string_view caseName(ChromaFormat value) {
    switch (value) {
    case ChromaFormat::yuv420: return "yuv420";
    case ChromaFormat::yuv444: return "yuv444";
    }
    return "unknown";
}

template <>
struct WireEnum<ChromaFormat> {
    static constexpr std::string_view typeName = "ChromaFormat";
    static constexpr std::optional<ChromaFormat> fromRaw(std::uint8_t raw) { return chromaFormatFromRaw(raw); }
};

} // namespace druvel::protocol
