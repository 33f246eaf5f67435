#include "security/Digests.h"
#include "security/NoiseHandshakeState.h"
#include "tests/security/TestBytes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace druvel::security {
namespace {

using protocol::HandshakePattern;
using testbytes::fromHex;

// Published Noise vectors (public-domain cacophony set) for the two protocols used here: each side's
// static and ephemeral keys are given, and every handshake and transport message must match byte for
// byte. Messages alternate initiator, responder, initiator, ...; after the handshake they are sealed
// with the split ciphers under counters 0, 1, ... per direction and empty associated data.
TEST(NoiseVectors, HandshakeAndTransportMessagesMatchByteForByte) {
    std::ifstream file(DRUVEL_TEST_DATA_DIR "/noise/cacophony-ik-xx.json");
    ASSERT_TRUE(file.good());
    const auto document = nlohmann::json::parse(file);
    ASSERT_EQ(document.at("vectors").size(), 2u);

    for (const auto& vector : document.at("vectors")) {
        const std::string name = vector.at("protocol_name");
        SCOPED_TRACE(name);
        const HandshakePattern pattern = name.starts_with("Noise_IK") ? HandshakePattern::ik : HandshakePattern::xx;
        const auto hex = [&vector](const char* key) { return fromHex(vector.at(key).get<std::string>()); };

        const StaticKeyPair initiatorStatic(SecretKey(hex("init_static")));
        const StaticKeyPair responderStatic(SecretKey(hex("resp_static")));
        std::optional<Bytes> remoteStatic;
        if (vector.contains("init_remote_static")) {
            remoteStatic = hex("init_remote_static");
            EXPECT_EQ(*remoteStatic, responderStatic.publicKey());
        }
        auto initiator = NoiseHandshakeState::makeWithPresetEphemerals(
            pattern, true, hex("init_prologue"), initiatorStatic, remoteStatic, {SecretKey(hex("init_ephemeral"))});
        auto responder = NoiseHandshakeState::makeWithPresetEphemerals(
            pattern, false, hex("resp_prologue"), responderStatic, std::nullopt, {SecretKey(hex("resp_ephemeral"))});

        const auto& messages = vector.at("messages");
        const std::size_t handshakeMessages = initiator->layout().messages.size();
        ASSERT_GT(messages.size(), handshakeMessages);
        for (std::size_t i = 0; i < handshakeMessages; ++i) {
            SCOPED_TRACE("handshake message " + std::to_string(i));
            NoiseHandshakeState& writer = i % 2 == 0 ? *initiator : *responder;
            NoiseHandshakeState& reader = i % 2 == 0 ? *responder : *initiator;
            const Bytes payload = fromHex(messages[i].at("payload").get<std::string>());
            const Bytes ciphertext = fromHex(messages[i].at("ciphertext").get<std::string>());
            EXPECT_EQ(writer.writeMessage(payload), ciphertext);
            EXPECT_EQ(reader.readMessage(ciphertext), payload);
        }
        ASSERT_TRUE(initiator->isComplete());
        ASSERT_TRUE(responder->isComplete());

        const auto initiatorResult = initiator->split();
        const auto responderResult = responder->split();
        EXPECT_EQ(initiatorResult.handshakeHash, hex("handshake_hash"));
        EXPECT_EQ(responderResult.handshakeHash, hex("handshake_hash"));
        EXPECT_EQ(initiatorResult.remoteStaticKey.rawRepresentation, responderStatic.publicKey());
        EXPECT_EQ(responderResult.remoteStaticKey.rawRepresentation, initiatorStatic.publicKey());

        std::uint64_t initiatorCounter = 0;
        std::uint64_t responderCounter = 0;
        for (std::size_t i = handshakeMessages; i < messages.size(); ++i) {
            SCOPED_TRACE("transport message " + std::to_string(i));
            const bool fromInitiator = i % 2 == 0;
            const auto& sender = fromInitiator ? initiatorResult : responderResult;
            const auto& receiver = fromInitiator ? responderResult : initiatorResult;
            const std::uint64_t counter = fromInitiator ? initiatorCounter++ : responderCounter++;
            const Bytes payload = fromHex(messages[i].at("payload").get<std::string>());
            const Bytes ciphertext = fromHex(messages[i].at("ciphertext").get<std::string>());
            EXPECT_EQ(sender.sendCipher->seal(payload, counter, {}), ciphertext);
            EXPECT_EQ(receiver.receiveCipher->open(ciphertext, counter, {}), payload);
        }
    }
}

} // namespace
} // namespace druvel::security
