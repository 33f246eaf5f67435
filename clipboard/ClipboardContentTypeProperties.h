#pragma once

#include "protocol/ClipboardContentType.h"
#include "protocol/FeatureFlags.h"

#include <array>
#include <string_view>

namespace druvel::clipboard {

// What the clipboard sync knows about each representation type: its uniform type identifier, the
// negotiated features it needs, and whether it is text or an image. Lists of types are always walked
// in raw-value order (plainText, rtf, html, png, jpeg), called the canonical order.

inline constexpr std::array<protocol::ClipboardContentType, 5> canonicalClipboardContentTypes = {
    protocol::ClipboardContentType::plainText, protocol::ClipboardContentType::rtf,
    protocol::ClipboardContentType::html,      protocol::ClipboardContentType::png,
    protocol::ClipboardContentType::jpeg,
};

constexpr std::string_view uniformTypeIdentifier(protocol::ClipboardContentType type) {
    switch (type) {
    case protocol::ClipboardContentType::plainText: return "public.utf8-plain-text";
    case protocol::ClipboardContentType::rtf: return "public.rtf";
    case protocol::ClipboardContentType::html: return "public.html";
    case protocol::ClipboardContentType::png: return "public.png";
    case protocol::ClipboardContentType::jpeg: return "public.jpeg";
    }
    return "";
}

// Every bit of the result must be negotiated for the type to be exchanged: text types need clipboard
// text, PNG needs clipboard images, and JPEG needs clipboard images and clipboard JPEG together.
constexpr protocol::FeatureFlags requiredFeatures(protocol::ClipboardContentType type) {
    using protocol::FeatureFlags;
    switch (type) {
    case protocol::ClipboardContentType::plainText:
    case protocol::ClipboardContentType::rtf:
    case protocol::ClipboardContentType::html: return FeatureFlags::clipboardText;
    case protocol::ClipboardContentType::png: return FeatureFlags::clipboardImage;
    case protocol::ClipboardContentType::jpeg: return FeatureFlags::clipboardImage | FeatureFlags::clipboardJPEG;
    }
    // No value outside the enumeration is ever usable: ask for every bit.
    return FeatureFlags(0xFFFFFFFFu);
}

// Exactly one of these holds for every type.
constexpr bool isText(protocol::ClipboardContentType type) { return protocol::rawValue(type) <= 2; }
constexpr bool isImage(protocol::ClipboardContentType type) { return !isText(type); }

} // namespace druvel::clipboard
