#pragma once

#include "protocol/WireEnum.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace druvel::protocol {

// Kind of the focused text element: none, a single-line field, a multi-line area, a password field.
enum class TextInputKind : std::uint8_t {
    none = 0,
    singleLine = 1,
    multiLine = 2,
    secure = 3,
};

constexpr std::optional<TextInputKind> textInputKindFromRaw(std::uint8_t raw) {
    if (raw > 3) {
        return std::nullopt;
    }
    return static_cast<TextInputKind>(raw);
}

constexpr std::uint8_t rawValue(TextInputKind value) { return static_cast<std::uint8_t>(value); }

constexpr std::string_view caseName(TextInputKind value) {
    switch (value) {
    case TextInputKind::none: return "none";
    case TextInputKind::singleLine: return "singleLine";
    case TextInputKind::multiLine: return "multiLine";
    case TextInputKind::secure: return "secure";
    }
    return "unknown";
}

template <>
struct WireEnum<TextInputKind> {
    static constexpr std::string_view typeName = "TextInputKind";
    static constexpr std::optional<TextInputKind> fromRaw(std::uint8_t raw) { return textInputKindFromRaw(raw); }
};

} // namespace druvel::protocol
