// What one received data packet does to a session core: replay and authentication checks, path
// switches, frame handling, delivery rules and the counters of every drop.

#include "tests/transport/SessionCoreTestSupport.h"

#include "protocol/ControlMessages.h"
#include "protocol/InputMessages.h"
#include "protocol/PairingMessages.h"
#include "tests/support/VideoTestFrames.h"

#include <gtest/gtest.h>

namespace druvel::transport {
namespace {

using protocol::ChannelID;
using test::CoreHarness;

constexpr std::uint64_t ms = 1000;

Bytes encoded(const protocol::SessionMessage& message) { return protocol::BinaryMessageCodec{}.encode(message); }

DatagramFrame datagramOf(const protocol::SessionMessage& message) {
    return DatagramFrame{protocol::channel(message), encoded(message)};
}

ReliableFrame reliableOf(const protocol::SessionMessage& message, std::uint32_t sequence) {
    const Bytes bytes = encoded(message);
    ReliableFrameFlags flags;
    flags.rawValue = 0x03; // first and last
    return ReliableFrame{ReliableFrameHeader{protocol::channel(message), sequence, flags,
                                             static_cast<std::uint16_t>(bytes.size())},
                         bytes};
}

protocol::SessionMessage pointerAt(double x) {
    protocol::PointerMotion motion;
    motion.location = protocol::DisplayPoint{x, 0};
    return protocol::InputEvent{motion};
}

TEST(SessionReceivePath, RepeatsAndForgeriesAreCountedAndChangeNothing) {
    CoreHarness harness;
    harness.start();
    harness.peerSends({KeepaliveFrame{}}, nullptr, 3000);
    const Bytes original = testsupport::sealSessionPacket(Bytes{rawValue(FrameType::keepalive)}, 3000,
                                                          CoreHarness::localIndex, *harness.peerSendCipher);
    harness.deliver(original, 3000, harness.path); // the same packet again
    Bytes forged = original;
    forged.back() ^= 1;
    harness.deliver(forged, 3001, harness.path);
    const Bytes tooOld = testsupport::sealSessionPacket(Bytes{rawValue(FrameType::keepalive)}, 3000 - 2048,
                                                        CoreHarness::localIndex, *harness.peerSendCipher);
    harness.deliver(tooOld, 3000 - 2048, harness.path);
    const TransportDiagnostics after = harness.core->counters();
    EXPECT_EQ(after.packetsReceived, 1u);
    EXPECT_EQ(after.replayedPacketsDropped, 2u);
    EXPECT_EQ(after.authenticationFailures, 1u);
    // Within the window, a number never seen is still accepted.
    harness.peerSends({KeepaliveFrame{}}, nullptr, 3000 - 2047);
    EXPECT_EQ(harness.core->counters().packetsReceived, 2u);
}

TEST(SessionReceivePath, ABadTagNeitherEndsRecoveryNorRefreshesLiveness) {
    CoreHarness harness;
    harness.start();
    harness.executor.advance(3'000 * ms);
    ASSERT_TRUE(harness.core->life().is<SessionCore::Life::Recovering>());
    Bytes forged = testsupport::sealSessionPacket(Bytes{rawValue(FrameType::keepalive)}, 0, CoreHarness::localIndex,
                                                  *harness.peerSendCipher);
    forged[20] ^= 0x80;
    harness.deliver(forged, 0, harness.path);
    EXPECT_EQ(harness.core->counters().authenticationFailures, 1u);
    EXPECT_TRUE(harness.core->life().is<SessionCore::Life::Recovering>());
    // The recovering timeout still counts from the last real packet (none: construction).
    harness.executor.advance(30'000 * ms - 1);
    EXPECT_FALSE(harness.core->isClosed());
    harness.executor.advance(1);
    EXPECT_EQ(harness.sink->states.back(), TransportState::closed(TransportCloseReason::timeout()));
}

TEST(SessionReceivePath, OnlyANewerPacketMovesTheSessionToItsPath) {
    CoreHarness harness;
    harness.start();
    harness.peerSends({KeepaliveFrame{}}); // 0 on path-a
    auto pathB = std::make_shared<testsupport::FakeDatagramPath>("path-b");
    auto pathC = std::make_shared<testsupport::FakeDatagramPath>("path-c");
    harness.peerSends({KeepaliveFrame{}}, pathB, 5);
    EXPECT_EQ(harness.core->currentPath(), pathB);
    EXPECT_EQ(harness.core->counters().pathChanges, 1u);
    EXPECT_EQ(harness.core->rtt().minimum, harness.core->rtt().latest);
    // A late packet on another path is taken, but the session stays where it is.
    harness.peerSends({KeepaliveFrame{}}, pathC, 3);
    EXPECT_EQ(harness.core->currentPath(), pathB);
    EXPECT_EQ(harness.core->counters().pathChanges, 1u);
    EXPECT_EQ(harness.core->counters().packetsReceived, 3u);
    EXPECT_EQ(harness.core->knownPaths().size(), 2u);
    // Its acknowledgement goes out on the current path.
    harness.executor.advance(10 * ms);
    EXPECT_TRUE(pathC->sent.empty());
    EXPECT_FALSE(pathB->sent.empty());
}

TEST(SessionReceivePath, KnownPathsKeepTheNewestEight) {
    CoreHarness harness;
    harness.start();
    std::vector<std::shared_ptr<testsupport::FakeDatagramPath>> paths;
    for (int i = 0; i < 8; ++i) {
        paths.push_back(std::make_shared<testsupport::FakeDatagramPath>("path-" + std::to_string(i)));
        harness.peerSends({KeepaliveFrame{}}, paths.back());
    }
    const auto& known = harness.core->knownPaths();
    ASSERT_EQ(known.size(), 8u);
    EXPECT_EQ(known.front(), paths[0]); // the handshake path went first
    EXPECT_EQ(known.back(), paths[7]);
    EXPECT_EQ(harness.core->counters().pathChanges, 8u);
}

TEST(SessionReceivePath, StalePointerPositionsAreDroppedSilently) {
    CoreHarness harness;
    harness.start();
    harness.peerSends({datagramOf(pointerAt(2))}, nullptr, 5);
    harness.peerSends({datagramOf(pointerAt(1))}, nullptr, 4);
    harness.peerSends({datagramOf(pointerAt(3))}, nullptr, 6);
    ASSERT_EQ(harness.sink->messages.size(), 2u);
    EXPECT_EQ(harness.sink->messages[0], pointerAt(2));
    EXPECT_EQ(harness.sink->messages[1], pointerAt(3));
    EXPECT_EQ(harness.core->counters().messagesDropped, 0u);
}

TEST(SessionReceivePath, AnUnpairedResponderPassesOnlyGoodbyeAndPairing) {
    CoreHarness::Setup setup;
    setup.isPeerPaired = false;
    CoreHarness harness(setup);
    harness.start();
    const protocol::SessionMessage begin = protocol::PairingBegin{"phone", "model"};
    const protocol::SessionMessage hello = protocol::Hello{};
    harness.peerSends({reliableOf(hello, 0)});
    harness.peerSends({reliableOf(begin, 1)});
    ASSERT_EQ(harness.sink->messages.size(), 1u);
    EXPECT_EQ(harness.sink->messages[0], begin);
    EXPECT_EQ(harness.core->counters().messagesDropped, 1u);
    // Once paired, everything passes.
    harness.onQueue([&] { harness.core->markPeerPaired(); });
    harness.peerSends({reliableOf(hello, 2)});
    EXPECT_EQ(harness.sink->messages.size(), 2u);
}

// Pairing is under way only once the owner says so: any device that completes a handshake can send
// pairing messages, and the owner ignores all but a begin it takes.
TEST(SessionReceivePath, OnlyTheOwnerMarksAnUnpairedSessionAsPairing) {
    CoreHarness::Setup setup;
    setup.isPeerPaired = false;
    CoreHarness harness(setup);
    harness.start();
    const std::vector<protocol::SessionMessage> received{
        protocol::PairingBegin{"phone", "model"},
        protocol::PairingCommit{1, Bytes(32, 0x11)},
        protocol::PairingReveal{1, Bytes(32, 0x22)},
        protocol::PairingResult{protocol::PairingOutcome::success, std::nullopt},
    };
    for (std::uint64_t i = 0; i < received.size(); ++i) {
        harness.peerSends({reliableOf(received[i], static_cast<std::uint32_t>(i))});
    }
    EXPECT_EQ(harness.sink->messages, received);
    EXPECT_FALSE(harness.core->hasPairingBegun());
    harness.onQueue([&] { harness.core->markPairingBegun(); });
    EXPECT_TRUE(harness.core->hasPairingBegun());

    // A paired peer is not pairing, whatever the owner says.
    CoreHarness paired;
    paired.start();
    paired.onQueue([&] { paired.core->markPairingBegun(); });
    EXPECT_FALSE(paired.core->hasPairingBegun());
}

TEST(SessionReceivePath, MessagesOnTheWrongChannelAndFramesOfTheWrongKindAreCounted) {
    CoreHarness harness;
    harness.start();
    // A ping (telemetry) inside a datagram frame labelled cursor; a datagram frame on a reliable
    // channel; a reliable frame on a datagram channel.
    harness.peerSends({DatagramFrame{ChannelID::cursor, encoded(protocol::Ping{})},
                       DatagramFrame{ChannelID::control, encoded(protocol::Hello{})},
                       ReliableFrame{ReliableFrameHeader{ChannelID::telemetry, 0, {}, 0}, encoded(protocol::Ping{})}});
    EXPECT_TRUE(harness.sink->messages.empty());
    EXPECT_EQ(harness.core->counters().messagesDropped, 1u);
    EXPECT_EQ(harness.core->counters().malformedPackets, 2u);
}

TEST(SessionReceivePath, ACloseFrameEndsTheSessionAndTheRestOfThePacketIsIgnored) {
    CoreHarness harness;
    harness.start();
    const std::size_t sent = harness.path->sent.size();
    harness.peerSends({KeepaliveFrame{}, CloseFrame{protocol::GoodbyeReason::hostShuttingDown},
                       datagramOf(protocol::Ping{})});
    EXPECT_EQ(harness.sink->states.back(),
              TransportState::closed(TransportCloseReason::remote(protocol::GoodbyeReason::hostShuttingDown)));
    EXPECT_TRUE(harness.sink->messages.empty());
    harness.executor.advance(1'000 * ms);
    EXPECT_EQ(harness.path->sent.size(), sent); // no acknowledgement, nothing at all
}

TEST(SessionReceivePath, OversizedDatagramsAreDroppedBeforeDecryption) {
    CoreHarness harness;
    harness.start();
    Bytes plaintext(1200, 0);
    plaintext.insert(plaintext.begin(), rawValue(FrameType::keepalive));
    const Bytes datagram =
        testsupport::sealSessionPacket(plaintext, 0, CoreHarness::localIndex, *harness.peerSendCipher);
    ASSERT_EQ(datagram.size(), 1233u);
    harness.deliver(datagram, 0, harness.path);
    EXPECT_EQ(harness.core->counters().malformedPackets, 1u);
    EXPECT_EQ(harness.core->counters().packetsReceived, 0u);
    EXPECT_EQ(harness.core->counters().authenticationFailures, 0u);
}

TEST(SessionReceivePath, AnAcknowledgementOfPacketsNeverSentIsIgnoredAndCounted) {
    CoreHarness harness;
    harness.start();
    harness.onQueue([&] { harness.core->send(Bytes(20, 1), ChannelID::control); });
    const std::uint64_t sent = harness.core->nextPacketNumber();
    harness.peerSends({AckFrame{sent + 100, 0, {PacketNumberRange{sent + 100, sent + 100}}}});
    EXPECT_EQ(harness.core->counters().malformedPackets, 1u);
    EXPECT_EQ(harness.core->counters().packetsDeclaredLost, 0u);
    // A true acknowledgement still works afterwards.
    harness.peerSends({harness.ackAll()});
    EXPECT_EQ(harness.core->counters().packetsDeclaredLost, 0u);
}

TEST(SessionReceivePath, APeerOverfillingTheReliableBufferIsClosedWithAProtocolError) {
    CoreHarness harness;
    harness.start();
    // Sequence 0 never comes; everything after it must be buffered.
    const Bytes payload(1150, 0x42);
    ReliableFrameFlags first;
    first.rawValue = 0x01;
    for (std::uint32_t sequence = 1; sequence < 8'000 && !harness.core->isClosed(); ++sequence) {
        harness.peerSends({ReliableFrame{ReliableFrameHeader{ChannelID::control, sequence, first, 0}, payload}});
    }
    EXPECT_EQ(harness.sink->states.back(),
              TransportState::closed(TransportCloseReason::local(protocol::GoodbyeReason::protocolError)));
    const auto packets = harness.opened();
    ASSERT_GE(packets.size(), 2u);
    EXPECT_EQ(std::get<CloseFrame>(packets.back().frames.back()).reason, protocol::GoodbyeReason::protocolError);
}

struct VideoRoleCase {
    SessionCore::Role role;
    std::size_t framesDelivered;
};

class InboundVideo : public ::testing::TestWithParam<VideoRoleCase> {};

TEST_P(InboundVideo, IsTakenByTheInitiatorAndIgnoredByTheResponder) {
    CoreHarness::Setup setup;
    setup.role = GetParam().role;
    CoreHarness harness(setup);
    harness.start();
    const Bytes serialized = test::serializedVideoFrameOfSize(0, 1, 600, true, 5);
    VideoFragmentHeader header;
    header.frameNumber = protocol::FrameNumber{1};
    header.fragmentIndex = 0;
    header.fragmentCount = 1;
    header.length = static_cast<std::uint16_t>(serialized.size());
    harness.peerSends({VideoFragmentFrame{header, serialized}});
    harness.executor.advance(100 * ms);
    EXPECT_EQ(harness.sink->frames.size(), GetParam().framesDelivered);
    // Either way the packet was data and gets acknowledged.
    bool acknowledged = false;
    for (const auto& packet : harness.opened()) {
        acknowledged = acknowledged || std::holds_alternative<AckFrame>(packet.frames.front());
    }
    EXPECT_TRUE(acknowledged);
}

INSTANTIATE_TEST_SUITE_P(Roles, InboundVideo,
                         ::testing::Values(VideoRoleCase{SessionCore::Role::initiator, 1},
                                           VideoRoleCase{SessionCore::Role::responder, 0}));

TEST(SessionReceivePath, PacketsWithOnlyAcknowledgementsAreNeverAcknowledged) {
    CoreHarness::Setup setup;
    setup.configuration.keepaliveInterval = 60'000 * ms;
    setup.configuration.statsInterval = 60'000 * ms;
    setup.configuration.idleTimeout = 60'000 * ms;
    CoreHarness harness(setup);
    harness.start();
    harness.peerSends({harness.ackAll()});
    const std::size_t sent = harness.path->sent.size();
    harness.executor.advance(1'000 * ms);
    EXPECT_EQ(harness.path->sent.size(), sent);
    // An ack-eliciting packet is acknowledged within the eliciting delay.
    harness.peerSends({KeepaliveFrame{}});
    harness.executor.advance(5 * ms - 1);
    EXPECT_EQ(harness.path->sent.size(), sent);
    harness.executor.advance(1);
    EXPECT_EQ(harness.ordersSince(sent), std::vector<std::string>{"ack"});
}

} // namespace
} // namespace druvel::transport
