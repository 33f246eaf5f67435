#include "security/PairingCommitment.h"
#include "security/Digests.h"
#include "tests/support/ScriptedRandomSource.h"

#include <gtest/gtest.h>

#include <numeric>

namespace druvel::security {
namespace {


Bytes run(std::uint8_t first, std::size_t count) {
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// Host key 40..5f, client key 60..7f, h 20..3f, nonce 00..0f: the expected commitments were computed
// independently with a general-purpose HMAC-SHA256 over label ‖ h ‖ committer key ‖ other key ‖
// round ‖ bit.
struct Fixture {
    Bytes h = run(0x20, 32);
    Bytes hostKey = run(0x40, 32);
    Bytes clientKey = run(0x60, 32);
    PairingNonce nonce = *PairingNonce::fromBytes(run(0x00, 16));

    PairingContext host(std::uint32_t code) const { return {PairingCode(code), h, {hostKey}, {clientKey}}; }
    PairingContext client(std::uint32_t code) const { return {PairingCode(code), h, {clientKey}, {hostKey}}; }
};

TEST(PairingCommitment, MatchesIndependentlyComputedValues) {
    const Fixture f;
    struct Row {
        PairingContext ctx;
        PairingSide side;
        std::uint8_t round;
        const char* expected;
    };
    const Row rows[] = {
        {f.host(0b1000), PairingSide::host, 3, "bfe3092a64aa09065ecb97c366d00c87f6f4f6705be253bf1896a85879bdf541"},
        {f.host(0b0111), PairingSide::host, 3, "84b76b8922446aead365c3020918b754ef55960bfd32f6ea87e5668bee9af530"},
        {f.client(0b1000), PairingSide::client, 3, "899d1b874f8e4cdb22b7847c68a98b7c9a2120255e7ebd212cb2beeab3ecb88f"},
        {f.host(524'288), PairingSide::host, 19, "f5e687f44307cdff6b22efd720b7a03c659c4a208e70109d9dfffe6f880b6468"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(hexString(pairingCommitment(row.ctx, row.side, row.round, f.nonce)), row.expected);
    }
}

TEST(PairingCommitment, RoundCarriesTheCodeBitsLeastSignificantFirst) {
    const PairingCode code(0b1000'0000'0000'0000'0101);
    EXPECT_EQ(pairingCodeBit(code, 0), 1);
    EXPECT_EQ(pairingCodeBit(code, 1), 0);
    EXPECT_EQ(pairingCodeBit(code, 2), 1);
    EXPECT_EQ(pairingCodeBit(code, 18), 0);
    EXPECT_EQ(pairingCodeBit(code, 19), 1);
}

TEST(PairingCommitment, VerifiesOnlyTheSameBitUnderTheSameNonceAndContext) {
    const Fixture f;
    const Bytes clientCommitment = pairingCommitment(f.client(0b1000), PairingSide::client, 3, f.nonce);
    const ByteView nonce = f.nonce.view();
    EXPECT_TRUE(verifyPairingCommitment(f.host(0b1000), PairingSide::client, 3, clientCommitment, nonce));

    // The host's own code has the other bit in round 3.
    EXPECT_FALSE(verifyPairingCommitment(f.host(0b0000), PairingSide::client, 3, clientCommitment, nonce));
    // The other round, the other side's label, another nonce, another handshake hash.
    EXPECT_FALSE(verifyPairingCommitment(f.host(0b1000), PairingSide::client, 4, clientCommitment, nonce));
    EXPECT_FALSE(verifyPairingCommitment(f.host(0b1000), PairingSide::host, 3, clientCommitment, nonce));
    EXPECT_FALSE(verifyPairingCommitment(f.host(0b1000), PairingSide::client, 3, clientCommitment, run(1, 16)));
    PairingContext otherSession = f.host(0b1000);
    otherSession.h[0] ^= 1;
    EXPECT_FALSE(verifyPairingCommitment(otherSession, PairingSide::client, 3, clientCommitment, nonce));

    // Any changed byte of the commitment is refused, wherever it is.
    for (std::size_t i = 0; i < clientCommitment.size(); ++i) {
        Bytes tampered = clientCommitment;
        tampered[i] ^= 0x80;
        EXPECT_FALSE(verifyPairingCommitment(f.host(0b1000), PairingSide::client, 3, tampered, nonce)) << i;
    }
}

TEST(PairingCommitment, RefusesWrongLengths) {
    const Fixture f;
    const Bytes commitment = pairingCommitment(f.client(1), PairingSide::client, 0, f.nonce);
    const Bytes nonce(f.nonce.view().begin(), f.nonce.view().end());
    const PairingContext host = f.host(1);
    ASSERT_TRUE(verifyPairingCommitment(host, PairingSide::client, 0, commitment, nonce));

    EXPECT_FALSE(verifyPairingCommitment(host, PairingSide::client, 0, ByteView(commitment).first(31), nonce));
    Bytes longer = commitment;
    longer.push_back(0);
    EXPECT_FALSE(verifyPairingCommitment(host, PairingSide::client, 0, longer, nonce));
    EXPECT_FALSE(verifyPairingCommitment(host, PairingSide::client, 0, commitment, ByteView(nonce).first(15)));
    Bytes longNonce = nonce;
    longNonce.push_back(0);
    EXPECT_FALSE(verifyPairingCommitment(host, PairingSide::client, 0, commitment, longNonce));
    EXPECT_FALSE(verifyPairingCommitment(host, PairingSide::client, 0, {}, {}));
}

TEST(PairingCommitment, NonceComesFromTheRandomSource) {
    testsupport::ScriptedRandomSource random;
    random.queue(run(0xA0, 16));
    const PairingNonce nonce = drawPairingNonce(random);
    EXPECT_TRUE(nonce.equals(run(0xA0, 16)));
    EXPECT_EQ(random.requests(), std::vector<std::size_t>{16});
}

TEST(PairingCommitmentDeathTest, WrongNonceLengthFromTheRandomSourceStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testsupport::ScriptedRandomSource random;
    random.queue(run(0, 15));
    EXPECT_DEATH(drawPairingNonce(random), "wrong number of bytes");
}

} // namespace
} // namespace druvel::security
