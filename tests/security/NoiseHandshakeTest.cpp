#include "security/Digests.h"
#include "security/NoiseError.h"
#include "security/NoiseHandshakeFactory.h"
#include "security/NoiseHandshakeState.h"
#include "security/NoisePrologue.h"
#include "tests/security/TestBytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace druvel::security {
namespace {

using protocol::HandshakeEnvelope;
using protocol::HandshakePattern;
using protocol::ProtocolVersion;
using testbytes::fromHex;
using testbytes::fromText;
using Case = NoiseError::Case;

Case caseOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const NoiseError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "expected a NoiseError";
    return Case::invalidPrologue;
}

HandshakeEnvelope firstEnvelope(HandshakePattern pattern, std::uint32_t senderIndex = 0x11223344) {
    return HandshakeEnvelope{ProtocolVersion::current(), pattern, 0, senderIndex, 0, {}};
}

struct Handshake : ::testing::Test {
    StaticKeyPair hostKey = StaticKeyPair::generate();
    StaticKeyPair phoneKey = StaticKeyPair::generate();
    NoiseHandshakeFactory host{hostKey};
    NoiseHandshakeFactory phone{phoneKey};

    std::unique_ptr<HandshakeState> initiator(HandshakePattern pattern, const Bytes& prologue) const {
        return phone.makeInitiator(pattern == HandshakePattern::ik ? std::optional(hostKey.publicKey()) : std::nullopt,
                                   prologue);
    }
    static NoiseHandshakeState& noise(const std::unique_ptr<HandshakeState>& state) {
        return dynamic_cast<NoiseHandshakeState&>(*state);
    }
};

TEST(NoisePrologue, IsTheTagAndTheFirst15BytesOfTheHandshakeDatagram) {
    // 0x01, version 1.4, pattern IK, message 0, sender 0x11223344, receiver 0.
    const Bytes datagramHeader = fromHex("01 0100 0400 02 00 44332211 00000000");
    Bytes expected = fromText("druvel/1");
    expected.insert(expected.end(), datagramHeader.begin(), datagramHeader.end());

    const Bytes prologue = NoisePrologue::make(firstEnvelope(HandshakePattern::ik));
    EXPECT_EQ(prologue, expected);
    EXPECT_EQ(prologue.size(), NoisePrologue::length);
    EXPECT_EQ(NoisePrologue::make(ProtocolVersion{1, 4}, HandshakePattern::ik, 0, 0x11223344, 0), expected);
    EXPECT_EQ(NoisePrologue::make(ProtocolVersion{0x0102, 0x0304}, HandshakePattern::xx, 2, 1, 0xa0b0c0d0),
              fromHex("6472757665 6c2f31 01 0201 0403 01 02 01000000 d0c0b0a0"));
}

TEST_F(Handshake, BothPatternsCompleteWithEqualHashesAndCrossedKeys) {
    for (HandshakePattern pattern : {HandshakePattern::ik, HandshakePattern::xx}) {
        SCOPED_TRACE(pattern == HandshakePattern::ik ? "IK" : "XX");
        const Bytes prologue = NoisePrologue::make(firstEnvelope(pattern));
        auto phoneState = initiator(pattern, prologue);
        auto hostState = host.makeResponder(pattern, prologue);
        EXPECT_EQ(phoneState->pattern(), pattern);
        EXPECT_TRUE(phoneState->isMyTurn());
        EXPECT_FALSE(hostState->isMyTurn());

        std::size_t messages = 0;
        while (!phoneState->isComplete()) {
            HandshakeState& writer = messages % 2 == 0 ? *phoneState : *hostState;
            HandshakeState& reader = messages % 2 == 0 ? *hostState : *phoneState;
            const Bytes payload = fromText("payload " + std::to_string(messages));
            EXPECT_EQ(reader.readMessage(writer.writeMessage(payload)), payload);
            ++messages;
        }
        EXPECT_EQ(messages, pattern == HandshakePattern::ik ? 2u : 3u);
        EXPECT_TRUE(hostState->isComplete());
        EXPECT_FALSE(phoneState->isMyTurn());
        EXPECT_FALSE(hostState->isMyTurn());

        const auto phoneResult = phoneState->split();
        const auto hostResult = hostState->split();
        EXPECT_EQ(phoneResult.handshakeHash, hostResult.handshakeHash);
        EXPECT_EQ(phoneResult.handshakeHash.size(), 32u);
        EXPECT_EQ(phoneResult.remoteStaticKey.rawRepresentation, hostKey.publicKey());
        EXPECT_EQ(hostResult.remoteStaticKey.rawRepresentation, phoneKey.publicKey());
        // Still known after split.
        EXPECT_EQ(hostState->remoteStaticKey(), phoneKey.publicKey());

        const Bytes header = fromHex("02000000 01000000 0000000000000000");
        const Bytes up = phoneResult.sendCipher->seal(fromText("up"), 0, header);
        const Bytes down = hostResult.sendCipher->seal(fromText("down"), 0, header);
        EXPECT_EQ(hostResult.receiveCipher->open(up, 0, header), fromText("up"));
        EXPECT_EQ(phoneResult.receiveCipher->open(down, 0, header), fromText("down"));
        // The two directions use different keys.
        EXPECT_EQ(caseOf([&] { phoneResult.receiveCipher->open(up, 0, header); }), Case::decryptionFailed);
        EXPECT_EQ(caseOf([&] { hostResult.receiveCipher->open(down, 0, header); }), Case::decryptionFailed);
    }
}

TEST_F(Handshake, MessageSizes) {
    struct Row {
        HandshakePattern pattern;
        std::size_t fixed[3];
    };
    const Row rows[] = {{HandshakePattern::ik, {96, 48, 0}}, {HandshakePattern::xx, {32, 96, 64}}};
    for (const Row& row : rows) {
        for (std::size_t payloadLength : {0u, 5u}) {
            auto phoneState = initiator(row.pattern, {});
            auto hostState = host.makeResponder(row.pattern, {});
            for (std::size_t i = 0; !phoneState->isComplete(); ++i) {
                HandshakeState& writer = i % 2 == 0 ? *phoneState : *hostState;
                HandshakeState& reader = i % 2 == 0 ? *hostState : *phoneState;
                const Bytes message = writer.writeMessage(Bytes(payloadLength, 0x61));
                EXPECT_EQ(message.size(), row.fixed[i] + payloadLength) << "message " << i;
                reader.readMessage(message);
            }
        }
    }
}

TEST_F(Handshake, PhaseErrors) {
    auto phoneState = initiator(HandshakePattern::xx, {});
    auto hostState = host.makeResponder(HandshakePattern::xx, {});
    EXPECT_EQ(caseOf([&] { hostState->writeMessage({}); }), Case::notMyTurn);
    EXPECT_EQ(caseOf([&] { phoneState->readMessage(Bytes(32, 9)); }), Case::notMyTurn);
    // The phase and the turn are checked before the length.
    EXPECT_EQ(caseOf([&] { phoneState->readMessage(Bytes(65536, 9)); }), Case::notMyTurn);
    EXPECT_EQ(caseOf([&] { phoneState->split(); }), Case::handshakeNotComplete);

    hostState->readMessage(phoneState->writeMessage({}));
    EXPECT_EQ(caseOf([&] { phoneState->writeMessage({}); }), Case::notMyTurn);
    phoneState->readMessage(hostState->writeMessage({}));
    hostState->readMessage(phoneState->writeMessage({}));

    for (HandshakeState* state : {phoneState.get(), hostState.get()}) {
        EXPECT_EQ(caseOf([&] { state->writeMessage({}); }), Case::handshakeAlreadyComplete);
        EXPECT_EQ(caseOf([&] { state->readMessage(Bytes(64, 0)); }), Case::handshakeAlreadyComplete);
        EXPECT_EQ(caseOf([&] { state->readMessage(Bytes(65536, 0)); }), Case::handshakeAlreadyComplete);
        state->split();
        EXPECT_EQ(caseOf([&] { state->split(); }), Case::alreadyFinalized);
        EXPECT_EQ(caseOf([&] { state->writeMessage({}); }), Case::handshakeAlreadyComplete);
        EXPECT_EQ(caseOf([&] { state->readMessage(Bytes(64, 0)); }), Case::handshakeAlreadyComplete);
        EXPECT_TRUE(state->isComplete());
        EXPECT_FALSE(state->isMyTurn());
    }
    // Split drops the transcript: what is left is a fresh hash, the peer's key and the message count.
    EXPECT_EQ(noise(hostState).handshakeHash(), fromText("Noise_XX_25519_ChaChaPoly_SHA256"));
    EXPECT_EQ(noise(hostState).messageIndex(), 3u);
    EXPECT_EQ(noise(hostState).phase(), NoiseHandshakeState::Phase::finalized);
}

TEST_F(Handshake, RemoteStaticKeyRules) {
    EXPECT_EQ(caseOf([&] { phone.makeInitiator(Bytes{}, {}); }), Case::invalidRemoteStaticKey);
    EXPECT_EQ(caseOf([&] { phone.makeInitiator(Bytes(31, 9), {}); }), Case::invalidRemoteStaticKey);
    EXPECT_EQ(caseOf([&] { NoiseHandshakeState(HandshakePattern::ik, true, {}, phoneKey, std::nullopt); }),
              Case::missingRemoteStaticKey);
    for (bool isInitiator : {true, false}) {
        EXPECT_EQ(caseOf([&] { NoiseHandshakeState(HandshakePattern::xx, isInitiator, {}, phoneKey, hostKey.publicKey()); }),
                  Case::unexpectedRemoteStaticKey);
    }
    EXPECT_EQ(phone.makeInitiator(hostKey.publicKey(), {})->pattern(), HandshakePattern::ik);
    EXPECT_EQ(phone.makeInitiator(hostKey.publicKey(), {})->remoteStaticKey(), hostKey.publicKey());
    EXPECT_EQ(phone.makeInitiator(std::nullopt, {})->pattern(), HandshakePattern::xx);
    EXPECT_EQ(host.makeResponder(HandshakePattern::ik, {})->remoteStaticKey(), std::nullopt);

    // An IK initiator aiming at another device's key: the host cannot read its first message.
    auto misdirected = phone.makeInitiator(StaticKeyPair::generate().publicKey(), {});
    auto hostState = host.makeResponder(HandshakePattern::ik, {});
    EXPECT_EQ(caseOf([&] { hostState->readMessage(misdirected->writeMessage({})); }), Case::decryptionFailed);
}

// A failed read or write changes nothing: the same state then takes the genuine message.
TEST_F(Handshake, FailuresLeaveTheStateReadyForTheRightMessage) {
    const auto flipped = [](Bytes bytes, std::size_t index) {
        bytes[index] ^= 0x01;
        return bytes;
    };
    const auto withZeroEphemeral = [](Bytes bytes) {
        std::fill(bytes.begin(), bytes.begin() + 32, 0);
        return bytes;
    };
    struct Row {
        const char* name;
        std::function<Bytes(const Bytes&)> corrupt;
        Case expected;
    };
    const Row rows[] = {
        {"too short for the static key", [](const Bytes& m) { return Bytes(m.begin(), m.begin() + 79); },
         Case::messageTooShort},
        {"too short for the ephemeral key", [](const Bytes& m) { return Bytes(m.begin(), m.begin() + 31); },
         Case::messageTooShort},
        {"too short for the payload tag", [](const Bytes& m) { return Bytes(m.begin(), m.begin() + 95); },
         Case::decryptionFailed},
        {"too long", [](const Bytes& m) {
             Bytes longer = m;
             longer.resize(65536);
             return longer;
         },
         Case::messageTooLarge},
        {"tampered ephemeral", [&](const Bytes& m) { return flipped(m, 0); }, Case::decryptionFailed},
        {"tampered static key", [&](const Bytes& m) { return flipped(m, 40); }, Case::decryptionFailed},
        {"tampered payload tag", [&](const Bytes& m) { return flipped(m, m.size() - 1); }, Case::decryptionFailed},
        {"ephemeral of small order", withZeroEphemeral, Case::invalidPublicKey},
    };
    const Bytes prologue = NoisePrologue::make(firstEnvelope(HandshakePattern::ik));
    auto phoneState = initiator(HandshakePattern::ik, prologue);
    auto hostState = host.makeResponder(HandshakePattern::ik, prologue);
    const Bytes message0 = phoneState->writeMessage(fromText("hello"));
    const std::string before = noise(hostState).description();
    const Bytes hashBefore = noise(hostState).handshakeHash();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(caseOf([&] { hostState->readMessage(row.corrupt(message0)); }), row.expected);
        EXPECT_EQ(noise(hostState).description(), before);
        EXPECT_EQ(noise(hostState).handshakeHash(), hashBefore);
        EXPECT_FALSE(hostState->isMyTurn());
        EXPECT_EQ(hostState->remoteStaticKey(), std::nullopt);
    }
    EXPECT_EQ(hostState->readMessage(message0), fromText("hello"));

    // The reply, tampered and then genuine, on the initiator's side.
    const Bytes message1 = hostState->writeMessage(fromText("welcome"));
    EXPECT_EQ(caseOf([&] { phoneState->readMessage(flipped(message1, 33)); }), Case::decryptionFailed);
    EXPECT_EQ(phoneState->readMessage(message1), fromText("welcome"));
    EXPECT_EQ(phoneState->split().handshakeHash, hostState->split().handshakeHash);
}

TEST_F(Handshake, MessageLengthLimits) {
    auto phoneState = initiator(HandshakePattern::xx, {});
    auto hostState = host.makeResponder(HandshakePattern::xx, {});
    // XX message 0 is the ephemeral key followed by the payload in clear: 32 + p bytes.
    EXPECT_EQ(caseOf([&] { phoneState->writeMessage(Bytes(65536 - 32, 0x61)); }), Case::messageTooLarge);
    EXPECT_EQ(noise(phoneState).messageIndex(), 0u);
    const Bytes largest = phoneState->writeMessage(Bytes(65535 - 32, 0x61));
    EXPECT_EQ(largest.size(), 65535u);
    EXPECT_EQ(hostState->readMessage(largest).size(), 65535u - 32u);

    // With an ephemeral of small order, the responder's key agreement refuses it when it writes.
    auto other = host.makeResponder(HandshakePattern::xx, {});
    other->readMessage(Bytes(32, 0));
    EXPECT_EQ(caseOf([&] { other->writeMessage({}); }), Case::invalidPublicKey);
    EXPECT_TRUE(other->isMyTurn());
}

// Each side hashes the prologue it was given; the envelope header of the first datagram is bound into
// the handshake, and a peer that saw another header fails at the first authenticated decryption.
TEST_F(Handshake, DifferentProloguesFailAtTheFirstDecryption) {
    const Bytes phonePrologue = NoisePrologue::make(firstEnvelope(HandshakePattern::xx, 7));
    const Bytes hostPrologue = NoisePrologue::make(firstEnvelope(HandshakePattern::xx, 8));

    // XX: message 0 is not encrypted, so the initiator notices when it reads message 1.
    auto phoneState = initiator(HandshakePattern::xx, phonePrologue);
    auto hostState = host.makeResponder(HandshakePattern::xx, hostPrologue);
    hostState->readMessage(phoneState->writeMessage({}));
    const Bytes message1 = hostState->writeMessage({});
    EXPECT_EQ(caseOf([&] { phoneState->readMessage(message1); }), Case::decryptionFailed);

    // IK: the responder notices when it reads message 0.
    const Bytes ikPhone = NoisePrologue::make(firstEnvelope(HandshakePattern::ik, 7));
    const Bytes ikHost = NoisePrologue::make(firstEnvelope(HandshakePattern::ik, 8));
    auto ikInitiator = initiator(HandshakePattern::ik, ikPhone);
    auto ikResponder = host.makeResponder(HandshakePattern::ik, ikHost);
    EXPECT_EQ(caseOf([&] { ikResponder->readMessage(ikInitiator->writeMessage({})); }), Case::decryptionFailed);
}

TEST_F(Handshake, FreshEphemeralsMakeEveryAttemptDifferent) {
    auto first = initiator(HandshakePattern::ik, {});
    auto second = initiator(HandshakePattern::ik, {});
    EXPECT_NE(first->writeMessage({}), second->writeMessage({}));
}

TEST_F(Handshake, TextFormsShowNoSecrets) {
    auto state = phone.makeInitiator(hostKey.publicKey(), {});
    EXPECT_EQ(noise(state).description(), "NoiseHandshakeState(Noise_IK_25519_ChaChaPoly_SHA256, initiator, message 0)");
    state->writeMessage({});
    EXPECT_EQ(::testing::PrintToString(noise(state)),
              "NoiseHandshakeState(Noise_IK_25519_ChaChaPoly_SHA256, initiator, message 1)");
    EXPECT_EQ(noise(host.makeResponder(HandshakePattern::xx, {})).description(),
              "NoiseHandshakeState(Noise_XX_25519_ChaChaPoly_SHA256, responder, message 0)");

    const std::string factoryText = ::testing::PrintToString(host);
    EXPECT_EQ(factoryText, "NoiseHandshakeFactory(local: " + hexString(hostKey.publicKey()) + ")");
    EXPECT_EQ(factoryText.find(hexString(hostKey.privateKey().view())), std::string::npos);
}

TEST(NoiseError, TextIsTheCaseName) {
    const std::pair<Case, const char*> rows[] = {
        {Case::notMyTurn, "notMyTurn"},
        {Case::handshakeAlreadyComplete, "handshakeAlreadyComplete"},
        {Case::handshakeNotComplete, "handshakeNotComplete"},
        {Case::alreadyFinalized, "alreadyFinalized"},
        {Case::handshakeFailed, "handshakeFailed"},
        {Case::messageTooShort, "messageTooShort"},
        {Case::messageTooLarge, "messageTooLarge"},
        {Case::invalidPublicKey, "invalidPublicKey"},
        {Case::decryptionFailed, "decryptionFailed"},
        {Case::invalidRemoteStaticKey, "invalidRemoteStaticKey"},
        {Case::missingRemoteStaticKey, "missingRemoteStaticKey"},
        {Case::unexpectedRemoteStaticKey, "unexpectedRemoteStaticKey"},
        {Case::nonceExhausted, "nonceExhausted"},
        {Case::invalidPrologue, "invalidPrologue"},
    };
    for (const auto& [errorCase, name] : rows) {
        EXPECT_EQ(NoiseError(errorCase).description(), name);
        EXPECT_STREQ(NoiseError(errorCase).what(), name);
    }
    EXPECT_EQ(NoiseError(Case::notMyTurn), NoiseError(Case::notMyTurn));
    EXPECT_FALSE(NoiseError(Case::notMyTurn) == NoiseError(Case::decryptionFailed));
}

} // namespace
} // namespace druvel::security
