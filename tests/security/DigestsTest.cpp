#include "security/ContinuousMonotonicClock.h"
#include "security/Crypto.h"
#include "security/Digests.h"
#include "security/SecretKey.h"
#include "security/StaticKeyPair.h"
#include "security/SystemSecureRandomSource.h"
#include "tests/security/TestBytes.h"

#include <gtest/gtest.h>

#include <new>

namespace druvel::security {
namespace {

using testbytes::fromHex;
using testbytes::fromText;

TEST(Digests, Sha256OfPublishedMessages) {
    EXPECT_EQ(hexString(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hexString(sha256(fromText("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digests, HexAndShortFingerprint) {
    struct Row {
        Bytes bytes;
        const char* hex;
        const char* shortForm;
    };
    const Row rows[] = {
        {{}, "", ""},
        {{0x00, 0x0f, 0xa0}, "000fa0", "000fa0"},
        {{0x00, 0x0f, 0xa0, 0xff}, "000fa0ff", "000fa0ff"},
        {{0x00, 0x0f, 0xa0, 0xff, 0x12}, "000fa0ff12", "000fa0ff"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(hexString(row.bytes), row.hex);
        EXPECT_EQ(shortFingerprint(row.bytes), row.shortForm);
    }
    const Bytes fingerprint = sha256(fromText("abc"));
    EXPECT_EQ(hexString(fingerprint).size(), 64u);
    EXPECT_EQ(shortFingerprint(fingerprint), "ba7816bf");
}

TEST(Digests, StaticPublicKeyMustBe32Bytes) {
    EXPECT_FALSE(isValidStaticPublicKey({}));
    EXPECT_FALSE(isValidStaticPublicKey(Bytes(31, 9)));
    EXPECT_FALSE(isValidStaticPublicKey(Bytes(33, 9)));
    EXPECT_TRUE(isValidStaticPublicKey(StaticKeyPair::generate().publicKey()));
}

TEST(SystemSecureRandomSource, ReturnsExactlyTheCount) {
    SystemSecureRandomSource source;
    EXPECT_TRUE(source.randomBytes(0).empty());
    const Bytes first = source.randomBytes(16);
    EXPECT_EQ(first.size(), 16u);
    EXPECT_NE(first, source.randomBytes(16));
}

TEST(ContinuousMonotonicClock, TruncatesNanosecondsAndNeverGoesBack) {
    EXPECT_EQ(ContinuousMonotonicClock::microsecondsFromNanoseconds(0), 0u);
    EXPECT_EQ(ContinuousMonotonicClock::microsecondsFromNanoseconds(999), 0u);
    EXPECT_EQ(ContinuousMonotonicClock::microsecondsFromNanoseconds(1000), 1u);
    EXPECT_EQ(ContinuousMonotonicClock::microsecondsFromNanoseconds(1'999'999), 1999u);
    ContinuousMonotonicClock clock;
    const std::uint64_t first = clock.now();
    EXPECT_GT(first, 0u);
    EXPECT_GE(clock.now(), first);
}

TEST(CryptoPrimitives, HmacAcceptsKeysOfAnyLength) {
    // RFC 4231 test cases 1 (20-byte key) and 2 (4-byte key).
    EXPECT_EQ(hexString(crypto::hmacSha256(Bytes(20, 0x0b), {fromText("Hi There")}).view()),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(hexString(crypto::hmacSha256(fromText("Jefe"), {fromText("what do ya "), fromText("want for nothing?")})
                            .view()),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(CryptoPrimitives, X25519OfRfc7748) {
    const SecretKey alice(fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    const SecretKey bob(fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
    const Bytes alicePublic = fromHex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    const Bytes bobPublic = fromHex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    EXPECT_EQ(crypto::x25519PublicKey(alice), alicePublic);
    EXPECT_EQ(crypto::x25519PublicKey(bob), bobPublic);
    const SecretKey shared(fromHex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"));
    EXPECT_EQ(crypto::x25519(alice, bobPublic), shared);
    EXPECT_EQ(crypto::x25519(bob, alicePublic), shared);
    // A point of small order gives the all-zero secret, which is refused.
    EXPECT_EQ(crypto::x25519(alice, Bytes(32, 0)), std::nullopt);
}

TEST(SecretHolders, WipeThemselvesAndHaveNoTextForm) {
    const Bytes keyBytes(32, 0x5a);

    // The bytes are gone from the holder's storage once it is destroyed.
    alignas(SecretKey) unsigned char storage[sizeof(SecretKey)];
    auto* key = new (storage) SecretKey(keyBytes);
    EXPECT_EQ(Bytes(key->view().begin(), key->view().end()), keyBytes);
    key->~SecretKey();
    EXPECT_EQ(Bytes(storage, storage + sizeof storage), Bytes(sizeof storage, 0));

    // A moved-from holder keeps no copy.
    SecretKey source(keyBytes);
    const SecretKey target(std::move(source));
    EXPECT_EQ(source, SecretKey());
    EXPECT_EQ(target, SecretKey(keyBytes));

    EXPECT_EQ(::testing::PrintToString(target), "<redacted>");
    const StaticKeyPair pair(target);
    const std::string text = ::testing::PrintToString(pair);
    EXPECT_EQ(text, "StaticKeyPair(public: " + hexString(pair.publicKey()) + ", private: <redacted>)");
    EXPECT_EQ(text.find(hexString(keyBytes)), std::string::npos);
}

TEST(StaticKeyPair, FromStoredPrivateKey) {
    const StaticKeyPair generated = StaticKeyPair::generate();
    const auto restored = StaticKeyPair::fromPrivateKey(generated.privateKey().view());
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->publicKey(), generated.publicKey());
    EXPECT_FALSE(StaticKeyPair::fromPrivateKey(Bytes(31, 1)).has_value());
    EXPECT_FALSE(StaticKeyPair::fromPrivateKey(Bytes(33, 1)).has_value());
    EXPECT_NE(StaticKeyPair::generate().publicKey(), generated.publicKey());
}

} // namespace
} // namespace druvel::security
