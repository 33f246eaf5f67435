#pragma once

#include "protocol/WireEnum.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace druvel::protocol {

// One representation of clipboard content.
enum class ClipboardContentType : std::uint8_t {
    plainText = 0,
    rtf = 1,
    html = 2,
    png = 3,
    jpeg = 4,
};

constexpr std::optional<ClipboardContentType> clipboardContentTypeFromRaw(std::uint8_t raw) {
    if (raw > 4) {
        return std::nullopt;
    }
    return static_cast<ClipboardContentType>(raw);
}

constexpr std::uint8_t rawValue(ClipboardContentType value) { return static_cast<std::uint8_t>(value); }

constexpr std::string_view caseName(ClipboardContentType value) {
    switch (value) {
    case ClipboardContentType::plainText: return "plainText";
    case ClipboardContentType::rtf: return "rtf";
    case ClipboardContentType::html: return "html";
    case ClipboardContentType::png: return "png";
    case ClipboardContentType::jpeg: return "jpeg";
    }
    return "unknown";
}

template <>
struct WireEnum<ClipboardContentType> {
    static constexpr std::string_view typeName = "ClipboardContentType";
    static constexpr std::optional<ClipboardContentType> fromRaw(std::uint8_t raw) { return clipboardContentTypeFromRaw(raw); }
};

} // namespace druvel::protocol
