#include "security/ChaChaPolyPacketCipher.h"
#include "security/Crypto.h"
#include "security/Digests.h"
#include "security/NoiseError.h"
#include "tests/security/TestBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>

namespace druvel::security {
namespace {

using testbytes::fromHex;
using testbytes::fromText;

const SecretKey testKey(Bytes(32, 0x42));

NoiseError::Case caseOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const NoiseError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "expected a NoiseError";
    return NoiseError::Case::invalidPrologue;
}

TEST(PacketCipher, NonceIsFourZeroBytesThenTheCounterLittleEndian) {
    const auto one = makeNoiseNonce(1);
    EXPECT_EQ(Bytes(one.begin(), one.end()), fromHex("00000000 0100000000000000"));
    const auto wide = makeNoiseNonce(0x0807060504030201);
    EXPECT_EQ(Bytes(wide.begin(), wide.end()), fromHex("00000000 0102030405060708"));
}

// RFC 8439 appendix A.5: its nonce 00 00 00 00 01 02 .. 08 is the counter 0x0807060504030201.
TEST(PacketCipher, SealsAndOpensThePublishedAeadVector) {
    const ChaChaPolyPacketCipher cipher(SecretKey(fromHex("1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0")));
    const Bytes associatedData = fromHex("f33388860000000000004e91");
    const Bytes plaintext = fromHex(
        "496e7465726e65742d4472616674732061726520647261667420646f63756d656e74732076616c696420666f72206120"
        "6d6178696d756d206f6620736978206d6f6e74687320616e64206d617920626520757064617465642c207265706c6163"
        "65642c206f72206f62736f6c65746564206279206f7468657220646f63756d656e747320617420616e792074696d652e"
        "20497420697320696e617070726f70726961746520746f2075736520496e7465726e65742d4472616674732061732072"
        "65666572656e6365206d6174657269616c206f7220746f2063697465207468656d206f74686572207468616e20617320"
        "2fe2809c776f726b20696e2070726f67726573732e2fe2809d");
    const Bytes ciphertext = fromHex(
        "64a0861575861af460f062c79be643bd5e805cfd345cf389f108670ac76c8cb24c6cfc18755d43eea09ee94e382d26b0"
        "bdb7b73c321b0100d4f03b7f355894cf332f830e710b97ce98c8a84abd0b948114ad176e008d33bd60f982b1ff37c855"
        "9797a06ef4f0ef61c186324e2b3506383606907b6a7c02b0f9f6157b53c867e4b9166c767b804d46a59b5216cde7a4e9"
        "9040c5a40433225ee282a1b0a06c523eaf4534d7f83fa1155b0047718cbc546a0d072b04b3564eea1b422273f548271a"
        "0bb2316053fa76991955ebd63159434ecebb4e466dae5a1073a6727627097a1049e617d91d361094fa68f0ff77987130"
        "305beaba2eda04df997b714d6c6f2c29a6ad5cb4022b02709b");
    const Bytes tag = fromHex("eead9d67890cbb22392336fea1851f38");
    Bytes sealed = ciphertext;
    sealed.insert(sealed.end(), tag.begin(), tag.end());

    EXPECT_EQ(cipher.seal(plaintext, 0x0807060504030201, associatedData), sealed);
    EXPECT_EQ(cipher.open(sealed, 0x0807060504030201, associatedData), plaintext);
}

// RFC 8439 section 2.8.2, whose nonce does not start with four zero bytes: checks the AEAD itself.
TEST(PacketCipher, UnderlyingAeadMatchesTheRfcExample) {
    const SecretKey key(fromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"));
    crypto::AeadNonce nonce{};
    const Bytes nonceBytes = fromHex("070000004041424344454647");
    std::copy(nonceBytes.begin(), nonceBytes.end(), nonce.begin());
    const Bytes associatedData = fromHex("50515253c0c1c2c3c4c5c6c7");
    const Bytes plaintext = fromText("Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.");
    Bytes expected = fromHex(
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
        "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
        "3ff4def08e4b7a9de576d26586cec64b6116");
    const Bytes tag = fromHex("1ae10b594f09e26a7e902ecbd0600691");
    expected.insert(expected.end(), tag.begin(), tag.end());
    EXPECT_EQ(crypto::aeadSeal(key, nonce, associatedData, plaintext), expected);
    EXPECT_EQ(crypto::aeadOpen(key, nonce, associatedData, expected), plaintext);
}

TEST(PacketCipher, EmptyPlaintextSealsToATagAlone) {
    const ChaChaPolyPacketCipher cipher(testKey);
    const Bytes header = fromHex("02000000 01000000 0700000000000000");
    const Bytes sealed = cipher.seal({}, 7, header);
    EXPECT_EQ(sealed.size(), 16u);
    EXPECT_TRUE(cipher.open(sealed, 7, header).empty());
    EXPECT_EQ(cipher.seal(fromText("frames"), 7, header).size(), 6u + 16u);

    // Fewer bytes than a tag never reach the cipher.
    for (std::size_t length : {0u, 1u, 15u}) {
        EXPECT_EQ(caseOf([&] { cipher.open(Bytes(length, 0), 7, header); }), NoiseError::Case::decryptionFailed);
    }
}

TEST(PacketCipher, LastUsableCounter) {
    const ChaChaPolyPacketCipher cipher(testKey);
    const Bytes plaintext = fromText("last packet");
    const std::uint64_t last = reservedNonce - 1;
    EXPECT_EQ(cipher.open(cipher.seal(plaintext, last, {}), last, {}), plaintext);

    EXPECT_EQ(caseOf([&] { cipher.seal(plaintext, reservedNonce, {}); }), NoiseError::Case::nonceExhausted);
    // A sealed input that would authenticate under that counter is still refused.
    const Bytes forged = crypto::aeadSeal(testKey, makeNoiseNonce(reservedNonce), {}, plaintext);
    EXPECT_EQ(caseOf([&] { cipher.open(forged, reservedNonce, {}); }), NoiseError::Case::decryptionFailed);
}

TEST(PacketCipher, AnyChangeFailsToOpen) {
    const ChaChaPolyPacketCipher cipher(testKey);
    const Bytes header = fromHex("02000000 2a000000 0500000000000000");
    const Bytes plaintext = fromText("pointer moved");
    const Bytes sealed = cipher.seal(plaintext, 5, header);
    ASSERT_EQ(cipher.open(sealed, 5, header), plaintext);

    struct Row {
        const char* name;
        Bytes sealed;
        std::uint64_t nonce;
        Bytes header;
    };
    const auto flipped = [](Bytes bytes, std::size_t index) {
        bytes[index] ^= 0x01;
        return bytes;
    };
    const Row rows[] = {
        {"header byte", sealed, 5, flipped(header, 4)},
        {"header missing", sealed, 5, {}},
        {"first ciphertext byte", flipped(sealed, 0), 5, header},
        {"last ciphertext byte", flipped(sealed, plaintext.size() - 1), 5, header},
        {"first tag byte", flipped(sealed, plaintext.size()), 5, header},
        {"last tag byte", flipped(sealed, sealed.size() - 1), 5, header},
        {"truncated", Bytes(sealed.begin(), sealed.end() - 1), 5, header},
        {"other nonce", sealed, 6, header},
        {"other key", ChaChaPolyPacketCipher(SecretKey(Bytes(32, 0x43))).seal(plaintext, 5, header), 5, header},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(caseOf([&] { cipher.open(row.sealed, row.nonce, row.header); }),
                  NoiseError::Case::decryptionFailed);
    }
    // Failures change nothing: the genuine packet still opens.
    EXPECT_EQ(cipher.open(sealed, 5, header), plaintext);
}

TEST(PacketCipher, KeyIsNeverShownAndIsWipedWhenDropped) {
    const Bytes keyBytes(32, 0x77);
    alignas(ChaChaPolyPacketCipher) unsigned char storage[sizeof(ChaChaPolyPacketCipher)];
    auto* cipher = new (storage) ChaChaPolyPacketCipher(SecretKey(keyBytes));
    EXPECT_EQ(cipher->description(), "ChaChaPolyPacketCipher(<redacted>)");
    EXPECT_EQ(::testing::PrintToString(*cipher), "ChaChaPolyPacketCipher(<redacted>)");
    cipher->~ChaChaPolyPacketCipher();
    const Bytes remains(storage, storage + sizeof storage);
    EXPECT_EQ(std::search(remains.begin(), remains.end(), keyBytes.begin(), keyBytes.begin() + 8), remains.end());
}

} // namespace
} // namespace druvel::security
