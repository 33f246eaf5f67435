#include "clipboard/ClipboardContent.h"

#include "platform/Saturating.h"
#include "protocol/ValueHash.h"
#include "security/Crypto.h"

#include <array>
#include <utility>

namespace druvel::clipboard {

using protocol::ClipboardContentType;

namespace {

void appendReplacementCharacter(std::string& out) { out += "\xEF\xBF\xBD"; }

// UTF-8 decoding that never fails: every maximal ill-formed subpart (the longest prefix of a
// would-be sequence that is still a valid start) becomes one U+FFFD, as the Unicode Standard
// recommends. So FF 41 reads as U+FFFD A, and E2 82 41 as U+FFFD A.
std::string decodeUtf8Replacing(ByteView bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b0 = bytes[i];
        if (b0 < 0x80) {
            out.push_back(static_cast<char>(b0));
            ++i;
            continue;
        }
        std::size_t length;
        std::uint8_t lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
        } else if (b0 == 0xE0) {
            length = 3;
            lo = 0xA0;
        } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
            length = 3;
        } else if (b0 == 0xED) {
            length = 3;
            hi = 0x9F; // no surrogates
        } else if (b0 == 0xF0) {
            length = 4;
            lo = 0x90;
        } else if (b0 >= 0xF1 && b0 <= 0xF3) {
            length = 4;
        } else if (b0 == 0xF4) {
            length = 4;
            hi = 0x8F; // nothing above U+10FFFF
        } else {
            appendReplacementCharacter(out); // stray continuation byte, overlong lead, or F5..FF
            ++i;
            continue;
        }
        std::size_t valid = 1; // bytes of the sequence that are well-formed so far
        while (valid < length && i + valid < n) {
            const std::uint8_t b = bytes[i + valid];
            const bool ok = valid == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
            if (!ok) {
                break;
            }
            ++valid;
        }
        if (valid == length) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
        } else {
            appendReplacementCharacter(out);
        }
        i += valid;
    }
    return out;
}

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
    return decodeUtf8Replacing(found->second);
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
