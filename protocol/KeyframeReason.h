#pragma once

#include "protocol/WireEnum.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace druvel::protocol {

// Why the client asks for a keyframe: its decoder failed, a loss was beyond repair, or its
// decoder was reset.
enum class KeyframeReason : std::uint8_t {
    decoderError = 0,
    unrecoverableLoss = 1,
    decoderReset = 2,
};

constexpr std::optional<KeyframeReason> keyframeReasonFromRaw(std::uint8_t raw) {
    if (raw > 2) {
        return std::nullopt;
    }
    return static_cast<KeyframeReason>(raw);
}

constexpr std::uint8_t rawValue(KeyframeReason value) { return static_cast<std::uint8_t>(value); }

constexpr std::string_view caseName(KeyframeReason value) {
    switch (value) {
    case KeyframeReason::decoderError: return "decoderError";
    case KeyframeReason::unrecoverableLoss: return "unrecoverableLoss";
    case KeyframeReason::decoderReset: return "decoderReset";
    }
    return "unknown";
}

template <>
struct WireEnum<KeyframeReason> {
    static constexpr std::string_view typeName = "KeyframeReason";
    static constexpr std::optional<KeyframeReason> fromRaw(std::uint8_t raw) { return keyframeReasonFromRaw(raw); }
};

} // namespace druvel::protocol
