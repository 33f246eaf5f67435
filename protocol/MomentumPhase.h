#pragma once

#include "protocol/WireEnum.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace druvel::protocol {

// Phase of the momentum scrolling that follows a gesture.
enum class MomentumPhase : std::uint8_t {
    none = 0,
    began = 1,
    changed = 2,
    ended = 3,
};

constexpr std::optional<MomentumPhase> momentumPhaseFromRaw(std::uint8_t raw) {
    if (raw > 3) {
        return std::nullopt;
    }
    return static_cast<MomentumPhase>(raw);
}

constexpr std::uint8_t rawValue(MomentumPhase value) { return static_cast<std::uint8_t>(value); }

constexpr std::string_view caseName(MomentumPhase value) {
    switch (value) {
    case MomentumPhase::none: return "none";
    case MomentumPhase::began: return "began";
    case MomentumPhase::changed: return "changed";
    case MomentumPhase::ended: return "ended";
    }
    return "unknown";
}

template <>
struct WireEnum<MomentumPhase> {
    static constexpr std::string_view typeName = "MomentumPhase";
    static constexpr std::optional<MomentumPhase> fromRaw(std::uint8_t raw) { return momentumPhaseFromRaw(raw); }
};

} // namespace druvel::protocol
