#include "security/ChaChaPolyPacketCipher.h"

#include "security/NoiseError.h"

#include <ostream>

namespace druvel::security {

crypto::AeadNonce makeNoiseNonce(std::uint64_t counter) noexcept {
    crypto::AeadNonce nonce{};
    for (std::size_t i = 0; i < 8; ++i) {
        nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    }
    return nonce;
}

Bytes ChaChaPolyPacketCipher::seal(ByteView plaintext, std::uint64_t nonce, ByteView associatedData) const {
    if (nonce == reservedNonce) {
        throw NoiseError(NoiseError::Case::nonceExhausted);
    }
    return crypto::aeadSeal(key_, makeNoiseNonce(nonce), associatedData, plaintext);
}

Bytes ChaChaPolyPacketCipher::open(ByteView sealed, std::uint64_t nonce, ByteView associatedData) const {
    // The reserved nonce is refused like any packet that does not authenticate.
    if (nonce == reservedNonce || sealed.size() < crypto::aeadTagLength) {
        throw NoiseError(NoiseError::Case::decryptionFailed);
    }
    auto plaintext = crypto::aeadOpen(key_, makeNoiseNonce(nonce), associatedData, sealed);
    if (!plaintext) {
        throw NoiseError(NoiseError::Case::decryptionFailed);
    }
    return std::move(*plaintext);
}

std::ostream& operator<<(std::ostream& out, const ChaChaPolyPacketCipher& cipher) {
    return out << cipher.description();
}

} // namespace druvel::security
