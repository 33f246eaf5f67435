#include "app/session/PeerText.h"

#include "platform/Utf8.h"

#include <cstdint>
#include <span>

namespace druvel::session {

namespace {

// Decodes one scalar starting at text[i] of valid UTF-8; returns its length.
std::size_t decodeScalar(std::string_view text, std::size_t i, char32_t& scalar) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < length; ++k) {
        value = (value << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
    }
    scalar = value;
    return length;
}

bool isRemoved(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) ||   // C0, DEL and C1 controls
           c == 0x2028 || c == 0x2029 ||              // line and paragraph separators
           (c >= 0x202A && c <= 0x202E) ||            // embeddings and overrides
           (c >= 0x2066 && c <= 0x2069);              // isolates
}

} // namespace

std::string sanitizedPeerText(std::string_view text) {
    std::string valid;
    if (!platform::isValidUtf8(text)) {
        valid = platform::decodeUtf8Replacing(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        text = valid;
    }
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t scalar = 0;
        const std::size_t length = decodeScalar(text, i, scalar);
        if (!isRemoved(scalar)) {
            kept.append(text.substr(i, length));
        }
        i += length;
    }
    if (kept.size() <= peerTextMaximumBytes) {
        return kept;
    }
    // A cut text says so: it ends with an ellipsis, within the same number of bytes.
    static constexpr std::string_view ellipsis = "…";
    return std::string(platform::truncateUtf8(kept, peerTextMaximumBytes - ellipsis.size())) + std::string(ellipsis);
}

} // namespace druvel::session
