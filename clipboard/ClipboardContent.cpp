#include "clipboard/ClipboardContent.h"

#include "platform/Saturating.h"
#include "platform/Utf8.h"
#include "protocol/ValueHash.h"
#include "security/Crypto.h"

#include <array>
#include <utility>

namespace druvel::clipboard {

using protocol::ClipboardContentType;

namespace {

// The raw type byte followed by the byte count as 8 little-endian bytes.
std::array<std::uint8_t, 9> typeAndCount(ClipboardContentType type, std::size_t count) {
    std::array<std::uint8_t, 9> header{};
    header[0] = protocol::rawValue(type);
    const auto value = static_cast<std::uint64_t>(count);
    for (std::size_t k = 0; k < 8; ++k) {
        header[1 + k] = static_cast<std::uint8_t>(value >> (8 * k));
    }
    return header;
}

ClipboardEchoKey keyOf(const std::array<std::uint8_t, security::crypto::sha256Length>& digest) {
    return ClipboardEchoKey{Bytes(digest.begin(), digest.end())};
}

} // namespace

ClipboardContent ClipboardContent::fromText(std::string_view text) {
    ClipboardContent content;
    content.representations.emplace(ClipboardContentType::plainText, Bytes(text.begin(), text.end()));
    return content;
}

std::vector<ClipboardContentType> ClipboardContent::types() const {
    std::vector<ClipboardContentType> result;
    result.reserve(representations.size());
    for (const auto& entry : representations) {
        result.push_back(entry.first);
    }
    return result;
}

std::int64_t ClipboardContent::totalBytes() const {
    std::int64_t total = 0;
    for (const auto& entry : representations) {
        total = platform::saturatingAdd(total, static_cast<std::int64_t>(entry.second.size()));
    }
    return total;
}

std::optional<std::string> ClipboardContent::text() const {
    const auto found = representations.find(ClipboardContentType::plainText);
    if (found == representations.end()) {
        return std::nullopt;
    }
    return platform::decodeUtf8Replacing(found->second);
}

ClipboardEchoKey ClipboardContent::echoKey() const {
    using security::crypto::sha256;
    if (const auto text = representation(ClipboardContentType::plainText)) {
        static constexpr std::uint8_t tag[] = {0x00};
        return keyOf(sha256({tag, *text}));
    }
    if (const auto png = representation(ClipboardContentType::png)) {
        static constexpr std::uint8_t tag[] = {0x03};
        return keyOf(sha256({tag, *png}));
    }
    if (const auto jpeg = representation(ClipboardContentType::jpeg)) {
        static constexpr std::uint8_t tag[] = {0x04};
        return keyOf(sha256({tag, *jpeg}));
    }
    // Only rtf and html can remain; an absent one contributes nothing, so the empty content hashes
    // the empty string.
    const auto rtf = representation(ClipboardContentType::rtf);
    const auto html = representation(ClipboardContentType::html);
    const auto rtfHeader = typeAndCount(ClipboardContentType::rtf, rtf ? rtf->size() : 0);
    const auto htmlHeader = typeAndCount(ClipboardContentType::html, html ? html->size() : 0);
    return keyOf(sha256({rtf ? ByteView(rtfHeader) : ByteView(), rtf.value_or(ByteView()),
                         html ? ByteView(htmlHeader) : ByteView(), html.value_or(ByteView())}));
}

std::optional<ByteView> ClipboardContent::representation(ClipboardContentType type) const {
    const auto found = representations.find(type);
    if (found == representations.end()) {
        return std::nullopt;
    }
    return ByteView(found->second);
}

void ClipboardContent::setRepresentation(ClipboardContentType type, std::optional<Bytes> bytes) {
    if (!bytes) {
        representations.erase(type);
        return;
    }
    representations.insert_or_assign(type, std::move(*bytes));
}

} // namespace druvel::clipboard

std::size_t std::hash<druvel::clipboard::ClipboardContent>::operator()(
    const druvel::clipboard::ClipboardContent& content) const noexcept {
    std::size_t seed = std::hash<std::size_t>{}(content.representations.size());
    for (const auto& [type, bytes] : content.representations) {
        druvel::protocol::hashCombine(seed, druvel::protocol::rawValue(type));
        druvel::protocol::hashCombine(seed, druvel::protocol::hashBytes(bytes));
    }
    return seed;
}
