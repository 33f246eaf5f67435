#pragma once

#include "protocol/WireEnum.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace druvel::protocol {

// Phase of a trackpad scroll gesture.
enum class ScrollPhase : std::uint8_t {
    none = 0,
    began = 1,
    changed = 2,
    ended = 3,
    cancelled = 4,
    mayBegin = 5,
};

constexpr std::optional<ScrollPhase> scrollPhaseFromRaw(std::uint8_t raw) {
    if (raw > 5) {
        return std::nullopt;
    }
    return static_cast<ScrollPhase>(raw);
}

constexpr std::uint8_t rawValue(ScrollPhase value) { return static_cast<std::uint8_t>(value); }

constexpr std::string_view caseName(ScrollPhase value) {
    switch (value) {
    case ScrollPhase::none: return "none";
    case ScrollPhase::began: return "began";
    case ScrollPhase::changed: return "changed";
    case ScrollPhase::ended: return "ended";
    case ScrollPhase::cancelled: return "cancelled";
    case ScrollPhase::mayBegin: return "mayBegin";
    }
    return "unknown";
}

template <>
struct WireEnum<ScrollPhase> {
    static constexpr std::string_view typeName = "ScrollPhase";
    static constexpr std::optional<ScrollPhase> fromRaw(std::uint8_t raw) { return scrollPhaseFromRaw(raw); }
};

} // namespace druvel::protocol
