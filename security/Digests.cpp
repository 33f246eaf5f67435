#include "security/Digests.h"

#include "security/Crypto.h"

#include <algorithm>

namespace druvel::security {

Bytes sha256(ByteView bytes) {
    const auto digest = crypto::sha256({bytes});
    return Bytes(digest.begin(), digest.end());
}

std::string hexString(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

std::string shortFingerprint(ByteView bytes) { return hexString(bytes.first(std::min<std::size_t>(bytes.size(), 4))); }

bool isValidStaticPublicKey(ByteView bytes) { return bytes.size() == crypto::x25519KeyLength; }

} // namespace druvel::security
