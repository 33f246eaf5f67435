#include "transport/PacketCodec.h"

#include "PacketCodecTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace druvel::transport {
namespace {

using protocol::HandshakeEnvelope;
using protocol::HandshakePattern;
using protocol::ProtocolVersion;
using test::wireErrorOf;

HandshakeEnvelope ikFirstMessage(Bytes noise) {
    return HandshakeEnvelope{ProtocolVersion{1, 4}, HandshakePattern::ik, 0, 0x11223344, 0, std::move(noise)};
}

const Bytes kEmptyIkFirstMessage = {
    0x01,                   // handshake
    0x01, 0x00, 0x04, 0x00, // version 1.4
    0x02,                   // IK
    0x00,                   // message index
    0x44, 0x33, 0x22, 0x11, // sender index
    0x00, 0x00, 0x00, 0x00, // receiver index
    0x00, 0x00,             // Noise message length
};

TEST(HandshakeDatagram, EnvelopeLayout) {
    EXPECT_EQ(PacketCodec::encodeHandshake(ikFirstMessage({})), kEmptyIkFirstMessage);

    const HandshakeEnvelope reply{ProtocolVersion{1, 0}, HandshakePattern::xx, 1, 0xAABBCCDD,
                                  0x11223344, {0xDE, 0xAD, 0xBE}};
    const Bytes expected = {0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 0xDD, 0xCC, 0xBB, 0xAA,
                            0x44, 0x33, 0x22, 0x11, 0x03, 0x00, 0xDE, 0xAD, 0xBE};
    EXPECT_EQ(PacketCodec::encodeHandshake(reply), expected);
    EXPECT_EQ(PacketCodec::decodeHandshake(expected), reply);
}

TEST(HandshakeDatagram, SeventeenBytesCarryAnEmptyNoiseMessage) {
    const HandshakeEnvelope decoded = PacketCodec::decodeHandshake(kEmptyIkFirstMessage);
    EXPECT_EQ(decoded, ikFirstMessage({}));
    EXPECT_TRUE(decoded.noiseMessage.empty());

    const Bytes sixteen(kEmptyIkFirstMessage.begin(), kEmptyIkFirstMessage.end() - 1);
    EXPECT_EQ(wireErrorOf([&] { PacketCodec::decodeHandshake(sixteen); }), "truncated");
}

TEST(HandshakeDatagram, BytesAfterTheNoiseMessageAreIgnored) {
    Bytes datagram = PacketCodec::encodeHandshake(ikFirstMessage({1, 2, 3}));
    datagram.insert(datagram.end(), {9, 9, 9, 9});
    EXPECT_EQ(PacketCodec::decodeHandshake(datagram), ikFirstMessage({1, 2, 3}));
}

TEST(HandshakeDatagram, DecodingErrorsInCheckOrder) {
    struct Case {
        const char* name;
        Bytes datagram;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no bytes", {}, "truncated"},
        {"data kind", {0x02}, "malformed(\"kind\")"},
        {"retry kind with a full envelope", {0x03, 1, 0, 4, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "malformed(\"kind\")"},
        {"kind only", {0x01}, "truncated"},
        {"five bytes", {0x01, 1, 0, 4, 0}, "truncated"},
        {"pattern 0", {0x01, 1, 0, 4, 0, 0}, "malformed(\"pattern\")"},
        {"pattern 3 before a short index", {0x01, 1, 0, 4, 0, 3}, "malformed(\"pattern\")"},
        {"six bytes", {0x01, 1, 0, 4, 0, 2}, "truncated"},
        {"short sender index", {0x01, 1, 0, 4, 0, 2, 0, 1, 0}, "truncated"},
        {"short receiver index", {0x01, 1, 0, 4, 0, 2, 0, 1, 0, 0, 0, 0, 0}, "truncated"},
        {"one length byte", {0x01, 1, 0, 4, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5}, "truncated"},
        {"message shorter than its length", {0x01, 1, 0, 4, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 1, 2, 3, 4}, "truncated"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wireErrorOf([&] { PacketCodec::decodeHandshake(c.datagram); }), c.error) << c.name;
        EXPECT_FALSE(PacketCodec::parseHandshake(c.datagram).has_value()) << c.name;
    }
}

// The host's receive path reads envelopes in place; it must take exactly what the decoder takes.
TEST(HandshakeDatagram, TheInPlaceReadingMatchesTheDecoder) {
    Bytes trailing = PacketCodec::encodeHandshake(ikFirstMessage({1, 2, 3}));
    trailing.insert(trailing.end(), {9, 9, 9, 9});
    const Bytes reply = {0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 0xDD, 0xCC, 0xBB, 0xAA,
                         0x44, 0x33, 0x22, 0x11, 0x03, 0x00, 0xDE, 0xAD, 0xBE};
    for (const Bytes& datagram : {kEmptyIkFirstMessage, trailing, reply}) {
        const HandshakeEnvelope decoded = PacketCodec::decodeHandshake(datagram);
        const auto view = PacketCodec::parseHandshake(datagram);
        ASSERT_TRUE(view.has_value());
        EXPECT_EQ(view->protocolVersion, decoded.protocolVersion);
        EXPECT_EQ(view->pattern, decoded.pattern);
        EXPECT_EQ(view->messageIndex, decoded.messageIndex);
        EXPECT_EQ(view->senderIndex, decoded.senderIndex);
        EXPECT_EQ(view->receiverIndex, decoded.receiverIndex);
        EXPECT_EQ(Bytes(view->noiseMessage.begin(), view->noiseMessage.end()), decoded.noiseMessage);
        // The message is what was read and no more: the trailing bytes are not part of it.
        EXPECT_EQ(Bytes(view->message.begin(), view->message.end()), PacketCodec::encodeHandshake(decoded));
    }
}

TEST(HandshakeDatagram, LongestNoiseMessageRoundTrips) {
    const Bytes noise(65535, 0x5A);
    const Bytes datagram = PacketCodec::encodeHandshake(ikFirstMessage(noise));
    ASSERT_EQ(datagram.size(), 17u + 65535u);
    EXPECT_EQ(datagram[15], 0xFF);
    EXPECT_EQ(datagram[16], 0xFF);
    EXPECT_EQ(PacketCodec::decodeHandshake(datagram).noiseMessage, noise);
}

TEST(HandshakePrologue, CoversTheEnvelopeHeaderButNotTheNoiseMessage) {
    const Bytes expected = {'d', 'r', 'u', 'v', 'e', 'l', '/', '1', 0x01, 0x01, 0x00, 0x04, 0x00,
                            0x02, 0x00, 0x44, 0x33, 0x22, 0x11, 0x00, 0x00, 0x00, 0x00};
    // The initiator computes it from its envelope with an empty Noise message, the responder from the
    // datagram it received: both give the same 23 bytes.
    EXPECT_EQ(PacketCodec::handshakePrologue(PacketCodec::encodeHandshake(ikFirstMessage({}))), expected);
    EXPECT_EQ(PacketCodec::handshakePrologue(PacketCodec::encodeHandshake(ikFirstMessage(Bytes(96, 7)))),
              expected);
    EXPECT_EQ(PacketCodec::handshakePrologue(PacketCodec::encodeHandshake(ikFirstMessage(Bytes(300, 1)))),
              expected);

    const Bytes shortInput = {0x01, 0x01, 0x00};
    EXPECT_EQ(PacketCodec::handshakePrologue(shortInput),
              (Bytes{'d', 'r', 'u', 'v', 'e', 'l', '/', '1', 0x01, 0x01, 0x00}));
}

TEST(RetryDatagram, CarriesTheDelayInMilliseconds) {
    EXPECT_EQ(PacketCodec::encodeRetry(500), (Bytes{0x03, 0xF4, 0x01}));
    EXPECT_EQ(PacketCodec::parseRetry(Bytes{0x03, 0xF4, 0x01}), 500);
    EXPECT_EQ(PacketCodec::parseRetry(Bytes{0x03, 0xFF, 0xFF, 0x00, 0x01}), 65535);
    EXPECT_EQ(PacketCodec::parseRetry(Bytes{0x03, 0xF4}), std::nullopt);
    EXPECT_EQ(PacketCodec::parseRetry(Bytes{}), std::nullopt);
    EXPECT_EQ(PacketCodec::parseRetry(Bytes{0x01, 0xF4, 0x01}), std::nullopt);
}

TEST(DataHeader, LayoutAndBufferRoom) {
    const Bytes header = PacketCodec::encodeDataHeader(0x01020304, 0x1122334455667788);
    EXPECT_EQ(header, (Bytes{0x02, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x88, 0x77, 0x66, 0x55,
                             0x44, 0x33, 0x22, 0x11}));
    EXPECT_GE(header.capacity(), 1232u);

    Bytes datagram = header;
    datagram.resize(32, 0xEE);
    EXPECT_EQ(PacketCodec::parseDataHeader(datagram),
              (PacketHeader{PacketKind::data, 0x01020304, 0x1122334455667788}));
}

TEST(DataHeader, RefusesWhatIsNotADataPacket) {
    Bytes valid = PacketCodec::encodeDataHeader(7, 9);
    valid.resize(32, 0);
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t byte;
        std::uint8_t value;
    };
    const std::vector<Case> cases = {
        {"31 bytes", 31, 0, 0x02},
        {"handshake kind", 32, 0, 0x01},
        {"retry kind", 32, 0, 0x03},
        {"byte 1 set", 32, 1, 0x01},
        {"byte 2 set", 32, 2, 0x80},
        {"byte 3 set", 32, 3, 0x01},
    };
    for (const Case& c : cases) {
        Bytes datagram(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(c.size));
        datagram[c.byte] = c.value;
        EXPECT_EQ(PacketCodec::parseDataHeader(datagram), std::nullopt) << c.name;
    }
    EXPECT_EQ(PacketCodec::parseDataHeader(Bytes{}), std::nullopt);
}

// A data datagram is at most header + 1200 bytes of frames + tag. Longer ones come from no valid
// sender: the caller refuses them before parsing or decrypting anything, and the receive buffer is
// larger than that limit so that an oversized datagram cannot pass as a valid one cut to size.
TEST(DataHeader, DatagramsOverTheLimitAreRefusedBeforeParsing) {
    EXPECT_EQ(PacketCodec::maxDataDatagramSize, 1232u);
    EXPECT_FALSE(PacketCodec::exceedsDataDatagramLimit(32));
    EXPECT_FALSE(PacketCodec::exceedsDataDatagramLimit(1232));
    EXPECT_TRUE(PacketCodec::exceedsDataDatagramLimit(1233));
    EXPECT_TRUE(PacketCodec::exceedsDataDatagramLimit(65507));
    EXPECT_GT(PacketCodec::receiveBufferSize, PacketCodec::maxDataDatagramSize);
}

TEST(TransportWireError, DescriptionsAndEquality) {
    EXPECT_EQ(TransportWireError::truncated().description(), "truncated");
    EXPECT_STREQ(TransportWireError::malformed("ack gap").what(), "malformed(\"ack gap\")");
    EXPECT_EQ(TransportWireError::malformed("kind"), TransportWireError::malformed("kind"));
    EXPECT_NE(TransportWireError::malformed("kind"), TransportWireError::malformed("pattern"));
    EXPECT_NE(TransportWireError::malformed(""), TransportWireError::truncated());
}

} // namespace
} // namespace druvel::transport
