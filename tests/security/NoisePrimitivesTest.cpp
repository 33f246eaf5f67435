#include "security/Crypto.h"
#include "security/Digests.h"
#include "security/NoiseError.h"
#include "security/NoisePrimitives.h"
#include "tests/security/TestBytes.h"

#include <gtest/gtest.h>

#include <functional>

namespace druvel::security {
namespace {

using testbytes::fromHex;
using testbytes::fromText;

NoiseError::Case caseOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const NoiseError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "expected a NoiseError";
    return NoiseError::Case::invalidPrologue;
}

Bytes bytesOf(const std::array<std::uint8_t, 32>& array) { return Bytes(array.begin(), array.end()); }
Bytes bytesOf(const SecretKey& key) { return Bytes(key.view().begin(), key.view().end()); }

TEST(NoiseSymmetricState, InitPadsShortNamesAndHashesLongOnes) {
    const std::string xx = "Noise_XX_25519_ChaChaPoly_SHA256";
    ASSERT_EQ(xx.size(), 32u);
    const auto state = NoiseSymmetricState::init(xx);
    EXPECT_EQ(bytesOf(state.h), fromText(xx));
    EXPECT_EQ(bytesOf(state.ck), fromText(xx));
    EXPECT_FALSE(state.cipher.hasKey());
    EXPECT_EQ(state.cipher.n, 0u);

    const std::string longName = xx + "X";
    EXPECT_EQ(bytesOf(NoiseSymmetricState::init(longName).h), sha256(fromText(longName)));

    Bytes padded = fromText(xx.substr(0, 31));
    padded.push_back(0);
    EXPECT_EQ(bytesOf(NoiseSymmetricState::init(xx.substr(0, 31)).h), padded);
}

TEST(NoiseSymmetricState, WithoutAKeyPayloadsPassInClearButAreHashed) {
    auto state = NoiseSymmetricState::init("Noise_XX_25519_ChaChaPoly_SHA256");
    const Bytes before = bytesOf(state.h);
    const Bytes payload = fromText("hello");
    EXPECT_EQ(state.encryptAndHash(payload), payload);
    EXPECT_EQ(state.cipher.n, 0u);
    EXPECT_EQ(bytesOf(state.h), sha256([&] {
                  Bytes joined = before;
                  joined.insert(joined.end(), payload.begin(), payload.end());
                  return joined;
              }()));

    // An empty string still rehashes.
    const Bytes afterPayload = bytesOf(state.h);
    state.mixHash({});
    EXPECT_EQ(bytesOf(state.h), sha256(afterPayload));
}

TEST(NoiseSymmetricState, MixKeyStartsTheNonceCounterAtZero) {
    auto state = NoiseSymmetricState::init("Noise_IK_25519_ChaChaPoly_SHA256");
    const SecretKey chainingKey = state.ck;
    const Bytes inputKeyMaterial(32, 0x11);
    state.mixKey(inputKeyMaterial);
    const auto [expectedChainingKey, expectedKey] = noiseHKDF(chainingKey, inputKeyMaterial);
    EXPECT_EQ(state.ck, expectedChainingKey);
    ASSERT_TRUE(state.cipher.hasKey());
    EXPECT_EQ(*state.cipher.key, expectedKey);

    const Bytes ad = fromText("ad");
    const Bytes plaintext = fromText("payload");
    EXPECT_EQ(state.cipher.encryptWithAd(ad, plaintext), crypto::aeadSeal(expectedKey, makeNoiseNonce(0), ad, plaintext));
    EXPECT_EQ(state.cipher.encryptWithAd(ad, plaintext), crypto::aeadSeal(expectedKey, makeNoiseNonce(1), ad, plaintext));
    EXPECT_EQ(state.cipher.n, 2u);
}

TEST(NoiseSymmetricState, FailedDecryptionChangesNothing) {
    auto sender = NoiseSymmetricState::init("Noise_IK_25519_ChaChaPoly_SHA256");
    sender.mixKey(Bytes(32, 0x22));
    auto receiver = sender;
    Bytes ciphertext = sender.encryptAndHash(fromText("static key"));

    Bytes tampered = ciphertext;
    tampered[0] ^= 0x80;
    const Bytes hashBefore = bytesOf(receiver.h);
    EXPECT_EQ(caseOf([&] { receiver.decryptAndHash(tampered); }), NoiseError::Case::decryptionFailed);
    EXPECT_EQ(caseOf([&] { receiver.decryptAndHash(Bytes(15, 0)); }), NoiseError::Case::decryptionFailed);
    EXPECT_EQ(bytesOf(receiver.h), hashBefore);
    EXPECT_EQ(receiver.cipher.n, 0u);

    EXPECT_EQ(receiver.decryptAndHash(ciphertext), fromText("static key"));
    // Both sides hashed the ciphertext, so their transcripts agree.
    EXPECT_EQ(bytesOf(receiver.h), bytesOf(sender.h));
    EXPECT_EQ(receiver.cipher.n, 1u);
}

TEST(NoiseCipherState, ReservedCounterIsNeverUsed) {
    NoiseCipherState cipher{SecretKey(Bytes(32, 0x33)), noiseNonceLimit - 1};
    NoiseCipherState peer = cipher;
    const Bytes sealed = cipher.encryptWithAd({}, fromText("last"));
    EXPECT_EQ(peer.decryptWithAd({}, sealed), fromText("last"));
    ASSERT_EQ(cipher.n, noiseNonceLimit);
    EXPECT_EQ(caseOf([&] { cipher.encryptWithAd({}, fromText("one more")); }), NoiseError::Case::nonceExhausted);
    EXPECT_EQ(caseOf([&] { peer.decryptWithAd({}, sealed); }), NoiseError::Case::nonceExhausted);
    EXPECT_EQ(cipher.n, noiseNonceLimit);
}

// With a zero chaining key the two outputs are the first 64 bytes of RFC 5869 HKDF with an empty salt
// and empty info; test case 3 of the RFC publishes the first 42 of them.
TEST(NoiseHKDF, MatchesRfc5869) {
    const auto [first, second] = noiseHKDF(SecretKey(), Bytes(22, 0x0b));
    const Bytes okm = fromHex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"
                              "9d201395faa4b61a96c8");
    EXPECT_EQ(bytesOf(first), Bytes(okm.begin(), okm.begin() + 32));
    EXPECT_EQ(Bytes(second.view().begin(), second.view().begin() + 10), Bytes(okm.begin() + 32, okm.end()));

    // Empty input key material (the split) is well defined and gives two different keys.
    const auto [k1, k2] = noiseHKDF(SecretKey(Bytes(32, 7)), {});
    EXPECT_FALSE(k1 == k2);
}

TEST(NoiseDH, RefusesKeysThatAreNotUsable) {
    const SecretKey privateKey = crypto::generateX25519PrivateKey();
    const Bytes peer = crypto::x25519PublicKey(crypto::generateX25519PrivateKey());
    EXPECT_NO_THROW(noiseDH(privateKey, peer));
    EXPECT_EQ(caseOf([&] { noiseDH(privateKey, Bytes(peer.begin(), peer.end() - 1)); }),
              NoiseError::Case::invalidPublicKey);
    Bytes longer = peer;
    longer.push_back(0);
    EXPECT_EQ(caseOf([&] { noiseDH(privateKey, longer); }), NoiseError::Case::invalidPublicKey);
    // The identity point has small order: the agreement is refused.
    EXPECT_EQ(caseOf([&] { noiseDH(privateKey, Bytes(32, 0)); }), NoiseError::Case::invalidPublicKey);
}

} // namespace
} // namespace druvel::security
