#pragma once

#include "protocol/WireEnum.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace druvel::protocol {

// Who draws the pointer: the client from cursor messages, or the host into the video.
enum class CursorRenderMode : std::uint8_t {
    clientDrawn = 0,
    hostComposited = 1,
};

constexpr std::optional<CursorRenderMode> cursorRenderModeFromRaw(std::uint8_t raw) {
    if (raw > 1) {
        return std::nullopt;
    }
    return static_cast<CursorRenderMode>(raw);
}

constexpr std::uint8_t rawValue(CursorRenderMode value) { return static_cast<std::uint8_t>(value); }

constexpr std::string_view caseName(CursorRenderMode value) {
    switch (value) {
    case CursorRenderMode::clientDrawn: return "clientDrawn";
    case CursorRenderMode::hostComposited: return "hostComposited";
    }
    return "unknown";
}

template <>
struct WireEnum<CursorRenderMode> {
    static constexpr std::string_view typeName = "CursorRenderMode";
    static constexpr std::optional<CursorRenderMode> fromRaw(std::uint8_t raw) { return cursorRenderModeFromRaw(raw); }
};

} // namespace druvel::protocol
