#pragma once

#include "clipboard/ClipboardEchoKey.h"
#include "platform/Bytes.h"
#include "protocol/ClipboardContentType.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace druvel::clipboard {

// One clipboard state: at most one representation per type. An absent type has no entry; an entry
// may hold zero bytes and still counts as present. The map is ordered by raw type value, so walking
// it is walking the canonical order.
struct ClipboardContent {
    std::map<protocol::ClipboardContentType, Bytes> representations;

    // A content holding one plainText entry with the text's UTF-8 bytes.
    static ClipboardContent fromText(std::string_view text);

    // The types that have an entry, in canonical order.
    std::vector<protocol::ClipboardContentType> types() const;
    bool isEmpty() const { return representations.empty(); }
    // The byte counts of all entries added up.
    std::int64_t totalBytes() const;
    // The plainText entry decoded as UTF-8, each ill-formed sequence replaced by U+FFFD; absent
    // without a plainText entry.
    std::optional<std::string> text() const;

    // SHA-256 over the canonical form:
    // - with plain text: 0x00, then the text's bytes (everything else is ignored, so rich text or
    //   HTML beside a text does not change the key);
    // - else with a PNG: 0x03, then the PNG; else with a JPEG: 0x04, then the JPEG (only that one
    //   image is hashed);
    // - else, for each remaining entry (rtf, html) in canonical order: its raw type byte, its byte
    //   count as 8 little-endian bytes, its bytes.
    // An empty content hashes the empty string.
    ClipboardEchoKey echoKey() const;

    // The bytes of one representation, absent when the type has no entry. The view is valid until
    // the entry changes.
    std::optional<ByteView> representation(protocol::ClipboardContentType type) const;
    // Replaces one representation; an absent value removes the entry.
    void setRepresentation(protocol::ClipboardContentType type, std::optional<Bytes> bytes);

    bool operator==(const ClipboardContent&) const = default;
};

} // namespace druvel::clipboard

template <>
struct std::hash<druvel::clipboard::ClipboardContent> {
    std::size_t operator()(const druvel::clipboard::ClipboardContent& content) const noexcept;
};
