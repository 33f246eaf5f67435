#include "security/NoisePrimitives.h"

#include "security/Crypto.h"
#include "security/NoiseError.h"

#include <algorithm>

namespace druvel::security {

std::pair<SecretKey, SecretKey> noiseHKDF(const SecretKey& chainingKey, ByteView inputKeyMaterial) {
    static constexpr std::uint8_t one[] = {0x01};
    static constexpr std::uint8_t two[] = {0x02};
    const SecretKey temp = crypto::hmacSha256(chainingKey.view(), {inputKeyMaterial});
    SecretKey output1 = crypto::hmacSha256(temp.view(), {ByteView(one)});
    SecretKey output2 = crypto::hmacSha256(temp.view(), {output1.view(), ByteView(two)});
    return {std::move(output1), std::move(output2)};
}

SecretKey noiseDH(const SecretKey& privateKey, ByteView peerPublicKey) {
    auto shared = crypto::x25519(privateKey, peerPublicKey);
    if (!shared) {
        throw NoiseError(NoiseError::Case::invalidPublicKey);
    }
    return std::move(*shared);
}

Bytes NoiseCipherState::encryptWithAd(ByteView associatedData, ByteView plaintext) {
    if (!key) {
        return Bytes(plaintext.begin(), plaintext.end());
    }
    if (n == noiseNonceLimit) {
        throw NoiseError(NoiseError::Case::nonceExhausted);
    }
    Bytes ciphertext = crypto::aeadSeal(*key, makeNoiseNonce(n), associatedData, plaintext);
    ++n;
    return ciphertext;
}

Bytes NoiseCipherState::decryptWithAd(ByteView associatedData, ByteView ciphertext) {
    if (!key) {
        return Bytes(ciphertext.begin(), ciphertext.end());
    }
    if (n == noiseNonceLimit) {
        throw NoiseError(NoiseError::Case::nonceExhausted);
    }
    auto plaintext = crypto::aeadOpen(*key, makeNoiseNonce(n), associatedData, ciphertext);
    if (!plaintext) {
        throw NoiseError(NoiseError::Case::decryptionFailed);
    }
    ++n;
    return std::move(*plaintext);
}

NoiseSymmetricState NoiseSymmetricState::init(std::string_view protocolName) {
    NoiseSymmetricState state;
    const ByteView name(reinterpret_cast<const std::uint8_t*>(protocolName.data()), protocolName.size());
    if (name.size() <= noiseHashLength) {
        std::copy(name.begin(), name.end(), state.h.begin());
    } else {
        state.h = crypto::sha256({name});
    }
    state.ck = SecretKey(state.handshakeHash());
    return state;
}

void NoiseSymmetricState::mixHash(ByteView data) { h = crypto::sha256({handshakeHash(), data}); }

void NoiseSymmetricState::mixKey(ByteView inputKeyMaterial) {
    auto [chainingKey, key] = noiseHKDF(ck, inputKeyMaterial);
    ck = std::move(chainingKey);
    cipher.key = std::move(key);
    cipher.n = 0;
}

Bytes NoiseSymmetricState::encryptAndHash(ByteView plaintext) {
    Bytes ciphertext = cipher.encryptWithAd(handshakeHash(), plaintext);
    mixHash(ciphertext);
    return ciphertext;
}

Bytes NoiseSymmetricState::decryptAndHash(ByteView ciphertext) {
    Bytes plaintext = cipher.decryptWithAd(handshakeHash(), ciphertext);
    mixHash(ciphertext);
    return plaintext;
}

} // namespace druvel::security
