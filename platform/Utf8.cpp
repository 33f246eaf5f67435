#include "platform/Utf8.h"

#include <cstring>

namespace druvel::platform {

namespace {

// The sequence that starts at p[0] (a byte of 0x80 or more): how many bytes of it are well-formed
// (its maximal well-formed subpart, at least 1) and whether that is the whole character.
struct Sequence {
    std::size_t wellFormed;
    bool complete;
};

Sequence sequenceAt(const std::uint8_t* p, std::size_t n) noexcept {
    const std::uint8_t b0 = p[0];
    std::size_t length;
    std::uint8_t lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 == 0xE0) {
        length = 3;
        lo = 0xA0;
    } else if (b0 >= 0xE1 && b0 <= 0xEC) {
        length = 3;
    } else if (b0 == 0xED) {
        length = 3;
        hi = 0x9F; // excludes surrogates
    } else if (b0 >= 0xEE && b0 <= 0xEF) {
        length = 3;
    } else if (b0 == 0xF0) {
        length = 4;
        lo = 0x90;
    } else if (b0 >= 0xF1 && b0 <= 0xF3) {
        length = 4;
    } else if (b0 == 0xF4) {
        length = 4;
        hi = 0x8F; // nothing above U+10FFFF
    } else {
        return {1, false}; // continuation byte, C0/C1 overlong lead, or F5..FF
    }
    std::size_t valid = 1;
    while (valid < length && valid < n) {
        const std::uint8_t b = p[valid];
        const bool ok = valid == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
        if (!ok) {
            break;
        }
        ++valid;
    }
    return {valid, valid == length};
}

bool validate(const std::uint8_t* p, std::size_t n) noexcept {
    std::size_t i = 0;
    while (i < n) {
        // Fast path: eight ASCII bytes at a time.
        if (n - i >= 8) {
            std::uint64_t block;
            std::memcpy(&block, p + i, 8);
            if ((block & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const Sequence sequence = sequenceAt(p + i, n - i);
        if (!sequence.complete) {
            return false;
        }
        i += sequence.wellFormed;
    }
    return true;
}

} // namespace

bool isValidUtf8(ByteView bytes) noexcept { return validate(bytes.data(), bytes.size()); }

std::string decodeUtf8Replacing(ByteView bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] < 0x80) {
            out.push_back(static_cast<char>(bytes[i]));
            ++i;
            continue;
        }
        const Sequence sequence = sequenceAt(bytes.data() + i, bytes.size() - i);
        if (sequence.complete) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), sequence.wellFormed);
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += sequence.wellFormed;
    }
    return out;
}

bool isValidUtf8(std::string_view text) noexcept {
    return validate(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string_view truncateUtf8(std::string_view text, std::size_t maxBytes) noexcept {
    if (text.size() <= maxBytes) {
        return text;
    }
    std::size_t cut = maxBytes;
    // Step back over continuation bytes so the cut lands before a lead byte.
    while (cut > 0 && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return text.substr(0, cut);
}

} // namespace druvel::platform
