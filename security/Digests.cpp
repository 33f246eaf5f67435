#include "security/Digests.h"

#include "platform/Hex.h"
#include "security/Crypto.h"

#include <algorithm>

namespace druvel::security {

Bytes sha256(ByteView bytes) {
    const auto digest = crypto::sha256({bytes});
    return Bytes(digest.begin(), digest.end());
}

std::string hexString(ByteView bytes) { return platform::hexEncode(bytes); }

std::string shortFingerprint(ByteView bytes) { return hexString(bytes.first(std::min<std::size_t>(bytes.size(), 4))); }

bool isValidStaticPublicKey(ByteView bytes) { return bytes.size() == crypto::x25519KeyLength; }

} // namespace druvel::security
