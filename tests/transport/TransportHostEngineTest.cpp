// The host handshake engine with real Noise against hand-driven initiators: version and index checks,
// the rate limit, cached replies, refusals, the XX host name, message 3 and forged ones, IK key
// confirmation, the caps and what makes room at them, the memory of answered keys across a restart,
// closing and lazy expiry.

#include "platform/Utf8.h"
#include "security/Crypto.h"
#include "protocol/SessionMessage.h"
#include "security/NoiseHandshakeFactory.h"
#include "tests/support/SessionPackets.h"
#include "tests/transport/HandshakeTestSupport.h"
#include "transport/EphemeralKeyMemory.h"
#include "transport/PacketFrame.h"
#include "transport/PacketKind.h"
#include "transport/TransportHostEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace druvel::transport {
namespace {

using protocol::HandshakePattern;
using test::HandshakeWorld;
using Kind = HandshakeAdmission::Kind;

constexpr std::uint64_t ms = 1000;

bool isRetry(const Bytes& datagram) { return !datagram.empty() && datagram[0] == rawValue(PacketKind::retry); }

struct HostEngineTest : ::testing::Test {
    HostEngineTest() { makeEngine(); }

    void makeEngine(std::shared_ptr<const security::HandshakeFactory> factory = nullptr,
                    std::string hostName = "Studio", HandshakeAdmission::Budgets budgets = {}) {
        if (!factory) {
            factory = world.hostFactory;
        }
        engine = std::make_shared<TransportHostEngine>(
            world.hostExecutor, factory, world.store, world.messageCodec, world.metadataCodec, std::move(hostName),
            TransportConfiguration{}, [this](const std::shared_ptr<UDPTransportSession>& session) {
                // The session is already in the table and its core has sent nothing yet.
                sessionKnownAtHandOver = engine->session(session->localIndex()) == session;
                packetsBeforeStart = session->core()->nextPacketNumber();
                sessions.push_back(session);
            },
            nullptr, budgets);
    }
    // For the tests of the caps: the work budgets never hold anyone back.
    static HandshakeAdmission::Budgets unlimitedBudgets() { return {1e9, 1e9, 1e9}; }

    void deliver(const Bytes& datagram, const std::shared_ptr<testsupport::FakeDatagramPath>& on) {
        world.hostQueue->runSync([&] { engine->handleDatagram(datagram, on); });
    }

    // An XX handshake completed by a client with its own key on `on`: the session the host made, and
    // the client's keys.
    struct Completed {
        std::shared_ptr<UDPTransportSession> session;
        protocol::HandshakeResult client;
    };
    Completed completeXX(std::uint32_t senderIndex, const std::shared_ptr<testsupport::FakeDatagramPath>& on) {
        const security::NoiseHandshakeFactory factory(security::StaticKeyPair::generate());
        auto first = world.firstMessage(HandshakePattern::xx, senderIndex, protocol::ProtocolVersion::current(), &factory);
        deliver(first.datagram, on);
        const auto reply = envelopeAt(*on, on->sent.size() - 1);
        (void)first.state->readMessage(reply.noiseMessage);
        deliver(PacketCodec::encodeHandshake({protocol::ProtocolVersion::current(), HandshakePattern::xx, 2,
                                              senderIndex, reply.senderIndex, first.state->writeMessage({})}),
                on);
        return Completed{engine->session(reply.senderIndex), first.state->split()};
    }
    // The client of a completed handshake sends one pairing message, in its first packet.
    void sendPairingMessage(const Completed& completed, const std::shared_ptr<testsupport::FakeDatagramPath>& on,
                            const protocol::SessionMessage& pairing) {
        const Bytes message = world.messageCodec->encode(pairing);
        ReliableFrameFlags flags;
        flags.rawValue = 0x03; // first and last fragment
        Bytes frames;
        PacketCodec::encodeFrame(ReliableFrame{ReliableFrameHeader{protocol::ChannelID::control, 0, flags,
                                                                   static_cast<std::uint16_t>(message.size())},
                                               message},
                                 frames);
        deliver(testsupport::sealSessionPacket(frames, 0, completed.session->localIndex(), *completed.client.sendCipher),
                on);
    }
    // The client asks to pair and the owner takes the request, as the session controller does.
    void beginPairing(const Completed& completed, const std::shared_ptr<testsupport::FakeDatagramPath>& on) {
        sendPairingMessage(completed, on, protocol::PairingBegin{"phone", "model"});
        completed.session->markPairingBegun();
        world.executor.runUntilIdle();
    }
    // The client sends a pairing message that the owner ignores, no pairing having begun.
    void sendIgnoredCommit(const Completed& completed, const std::shared_ptr<testsupport::FakeDatagramPath>& on) {
        sendPairingMessage(completed, on, protocol::PairingCommit{1, Bytes(32, 0x5a)});
        world.executor.runUntilIdle();
    }

    // Whether a session or a held handshake uses the path.
    bool inUse(const std::shared_ptr<testsupport::FakeDatagramPath>& path) {
        std::unordered_set<const DatagramPath*> paths;
        world.hostQueue->runSync([&] { engine->collectPathsInUse(paths); });
        return paths.contains(path.get());
    }

    // The reply envelope a path got, by position.
    static protocol::HandshakeEnvelope envelopeAt(const testsupport::FakeDatagramPath& path, std::size_t i) {
        return PacketCodec::decodeHandshake(path.sent.at(i).datagram);
    }

    HandshakeWorld world;
    std::shared_ptr<TransportHostEngine> engine;
    std::vector<std::shared_ptr<UDPTransportSession>> sessions;
    bool sessionKnownAtHandOver = false;
    std::uint64_t packetsBeforeStart = 99;
    std::shared_ptr<testsupport::FakeDatagramPath> pathA = world.path("10.0.0.2:50000");
    std::shared_ptr<testsupport::FakeDatagramPath> pathB = world.path("10.0.0.3:50000");
};

TEST_F(HostEngineTest, OnlyTheMajorVersionMattersAndTheReplyCarriesOurs) {
    deliver(world.firstMessage(HandshakePattern::xx, 5, {2, 0}).datagram, pathA);
    EXPECT_TRUE(pathA->sent.empty());
    deliver(world.firstMessage(HandshakePattern::xx, 6, {1, 9}).datagram, pathA);
    ASSERT_EQ(pathA->sent.size(), 1u);
    const auto reply = envelopeAt(*pathA, 0);
    EXPECT_EQ(reply.protocolVersion, (protocol::ProtocolVersion{1, 4}));
    EXPECT_EQ(reply.messageIndex, 1);
    EXPECT_EQ(reply.receiverIndex, 6u);
    EXPECT_NE(reply.senderIndex, 0u);
}

TEST_F(HostEngineTest, MalformedAndForeignDatagramsGetNoReply) {
    auto first = world.firstMessage(HandshakePattern::xx, 5);
    protocol::HandshakeEnvelope envelope = PacketCodec::decodeHandshake(first.datagram);
    envelope.receiverIndex = 3; // a first message names no receiver
    deliver(PacketCodec::encodeHandshake(envelope), pathA);
    envelope.receiverIndex = 0;
    envelope.senderIndex = 0;
    deliver(PacketCodec::encodeHandshake(envelope), pathA);
    envelope.senderIndex = 5;
    envelope.messageIndex = 1;
    deliver(PacketCodec::encodeHandshake(envelope), pathA);
    deliver(Bytes{}, pathA);
    deliver(PacketCodec::encodeRetry(500), pathA);
    deliver(Bytes{1, 2, 3}, pathA);
    deliver(testsupport::sealSessionPacket(Bytes{0x08}, 0, 77, *testsupport::makeRandomPacketCipher()), pathA);
    deliver(Bytes(20, 2), pathA); // too short for a header and tag
    EXPECT_TRUE(pathA->sent.empty());
    EXPECT_EQ(engine->cachedResponseCount(), 0u);
}

TEST_F(HostEngineTest, The21stNewFirstMessageWithinASecondGetsTheRetryDatagram) {
    world.pairClient();
    for (std::uint32_t i = 1; i <= 20; ++i) {
        deliver(world.firstMessage(HandshakePattern::ik, i).datagram, pathA);
        world.executor.advance(10 * ms);
    }
    ASSERT_EQ(pathA->sent.size(), 20u);
    deliver(world.firstMessage(HandshakePattern::ik, 21).datagram, pathA);
    ASSERT_EQ(pathA->sent.size(), 21u);
    EXPECT_EQ(pathA->sent.back().datagram, (Bytes{0x03, 0xF4, 0x01}));
    // Answered handshakes younger than the completion allowance all keep their places and their
    // cached replies, however many one key has.
    EXPECT_EQ(engine->cachedResponseCount(), 20u);
    EXPECT_EQ(engine->unconfirmedCount(), 20u);
    // Every endpoint has a window of its own: another address, and another port of the same address
    // (anyone can send from the address of a paired device).
    deliver(world.firstMessage(HandshakePattern::ik, 22).datagram, pathB);
    EXPECT_EQ(PacketCodec::decodeHandshake(pathB->sent.back().datagram).receiverIndex, 22u);
    const auto otherPort = world.path("10.0.0.2:50001");
    deliver(world.firstMessage(HandshakePattern::ik, 25).datagram, otherPort);
    EXPECT_EQ(PacketCodec::decodeHandshake(otherPort->sent.back().datagram).receiverIndex, 25u);
    EXPECT_EQ(engine->admission().rateEndpointCount(), 3u);
    // Refused attempts count too: an endpoint that keeps pushing stays refused.
    world.executor.advance(500 * ms);
    deliver(world.firstMessage(HandshakePattern::ik, 23).datagram, pathA);
    EXPECT_EQ(pathA->sent.back().datagram, (Bytes{0x03, 0xF4, 0x01}));
    world.executor.advance(1001 * ms);
    deliver(world.firstMessage(HandshakePattern::ik, 24).datagram, pathA);
    EXPECT_EQ(PacketCodec::decodeHandshake(pathA->sent.back().datagram).receiverIndex, 24u);
    // Once old, the key's unconfirmed handshakes from one address are trimmed to their cap.
    EXPECT_EQ(engine->admission().heldCount(Kind::unconfirmedIK, "10.0.0.2"), HandshakeAdmission::maxUnconfirmedPerKeyAndAddress);
    EXPECT_EQ(engine->unconfirmedCount(), HandshakeAdmission::maxUnconfirmedPerKeyAndAddress + 1);
}

TEST_F(HostEngineTest, OnlyRepeatsOfTheSameMessageAreAnsweredFromTheCacheWithinTheRateWindow) {
    // A stranger's first message under the phone's sender index reaches the host first and is
    // answered.
    auto stranger = world.firstMessage(HandshakePattern::xx, 5);
    deliver(stranger.datagram, pathB);
    ASSERT_EQ(pathB->sent.size(), 1u);

    // The phone's own, other bytes under the same index: a new first message, answered with a
    // handshake of its own, which completes.
    auto first = world.firstMessage(HandshakePattern::xx, 5);
    deliver(first.datagram, pathA);
    ASSERT_EQ(pathA->sent.size(), 1u);
    EXPECT_NE(envelopeAt(*pathA, 0).senderIndex, envelopeAt(*pathB, 0).senderIndex);
    EXPECT_EQ(engine->pendingCount(), 2u);

    // The phone's repeat, and the same bytes from another endpoint within 10 s: the cached reply, no
    // new handshake; the stranger's repeat gets its own.
    deliver(first.datagram, pathA);
    world.executor.advance(3000 * ms);
    deliver(first.datagram, pathB);
    deliver(stranger.datagram, pathB);
    ASSERT_EQ(pathA->sent.size(), 2u);
    ASSERT_EQ(pathB->sent.size(), 3u);
    EXPECT_EQ(pathA->sent[1].datagram, pathA->sent[0].datagram);
    EXPECT_EQ(pathB->sent[1].datagram, pathA->sent[0].datagram);
    EXPECT_EQ(pathB->sent[2].datagram, pathB->sent[0].datagram);
    EXPECT_EQ(engine->pendingCount(), 2u);

    const auto reply = envelopeAt(*pathA, 0);
    (void)first.state->readMessage(reply.noiseMessage);
    deliver(PacketCodec::encodeHandshake({protocol::ProtocolVersion::current(), HandshakePattern::xx, 2, 5,
                                          reply.senderIndex, first.state->writeMessage({})}),
            pathA);
    EXPECT_EQ(sessions.size(), 1u);
    EXPECT_EQ(engine->pendingCount(), 1u);

    // Repeats count in the endpoint's window: past the limit they get the retry datagram.
    for (int i = 0; i < 25; ++i) {
        deliver(first.datagram, pathA);
    }
    EXPECT_EQ(pathA->sent.back().datagram, (Bytes{0x03, 0xF4, 0x01}));
    std::size_t replies = 0;
    for (const auto& sent : pathA->sent) {
        replies += sent.datagram == pathA->sent[0].datagram ? 1 : 0;
    }
    EXPECT_EQ(replies, 2u + 20u); // the two of three seconds ago, then a new window's 20
}

// A first message is the bytes the handshake reads, up to the end of its Noise message; a datagram's
// bytes after it are ignored. A copy of a phone's first message with bytes appended is therefore that
// message: whether it reaches the host before the phone's own or after it, one handshake is answered,
// the phone's send gets that handshake's reply, and the phone completes it from its own endpoint. Any
// change to the bytes the handshake reads is another message: an IK one fails to read and leaves
// nothing behind (no answer, no remembered key), so the phone's own is still a new first message.
TEST_F(HostEngineTest, ACopyWithBytesAppendedIsTheMessageItCopiesAndAnyOtherChangeIsAnotherMessage) {
    world.pairClient();
    // Completes the phone's handshake on `on` from the reply it got last, and says whether the host
    // handed over a session on that path.
    const auto complete = [&](test::FirstMessage& first, HandshakePattern pattern, std::uint32_t sender,
                              const std::shared_ptr<testsupport::FakeDatagramPath>& on) {
        const auto reply = envelopeAt(*on, on->sent.size() - 1);
        (void)first.state->readMessage(reply.noiseMessage);
        if (pattern == HandshakePattern::xx) {
            deliver(PacketCodec::encodeHandshake({protocol::ProtocolVersion::current(), HandshakePattern::xx, 2, sender,
                                                  reply.senderIndex, first.state->writeMessage({})}),
                    on);
        } else {
            const protocol::HandshakeResult client = first.state->split();
            deliver(testsupport::sealSessionPacket(Bytes{0x08}, 0, reply.senderIndex, *client.sendCipher), on);
        }
        const auto session = engine->session(reply.senderIndex);
        return session != nullptr && session->core()->currentPath() == on;
    };
    std::uint32_t sender = 100;
    for (const HandshakePattern pattern : {HandshakePattern::ik, HandshakePattern::xx}) {
        for (const bool copyFirst : {true, false}) {
            SCOPED_TRACE(std::string(pattern == HandshakePattern::ik ? "IK" : "XX") + (copyFirst ? ", copy first" : ", copy after"));
            sender += 1;
            const auto phone = world.path("10.0.1." + std::to_string(sender % 250) + ":40000");
            const auto copier = world.path("10.0.2." + std::to_string(sender % 250) + ":6000");
            auto first = world.firstMessage(pattern, sender);
            Bytes copy = first.datagram;
            copy.push_back(0x5a);
            const std::size_t held = engine->pendingCount() + engine->unconfirmedCount();
            deliver(copyFirst ? copy : first.datagram, copyFirst ? copier : phone);
            deliver(copyFirst ? first.datagram : copy, copyFirst ? phone : copier);
            ASSERT_EQ(phone->sent.size(), 1u);
            ASSERT_EQ(copier->sent.size(), 1u);
            EXPECT_EQ(phone->sent[0].datagram, copier->sent[0].datagram) << "one handshake, one reply";
            EXPECT_EQ(engine->pendingCount() + engine->unconfirmedCount(), held + 1);
            EXPECT_EQ(engine->replayedCount(), 0u);
            // The phone's retransmission is answered too, and the handshake completes on its path.
            deliver(first.datagram, phone);
            ASSERT_EQ(phone->sent.size(), 2u);
            EXPECT_EQ(phone->sent[1].datagram, phone->sent[0].datagram);
            EXPECT_TRUE(complete(first, pattern, sender, phone));
        }
    }

    // Every other change a copier can make to a phone's IK first message, each sent before the phone's
    // own: none is read, none is answered or remembered, and the phone's own still completes.
    struct Change {
        const char* name;
        std::function<void(Bytes&)> apply;
    };
    const std::vector<Change> changes = {
        {"a byte of the version", [](Bytes& d) { d[3] ^= 0x01; }},
        {"the sender index", [](Bytes& d) { d[7] ^= 0x01; }},
        {"the length, one byte longer, with a byte appended", [](Bytes& d) { d[15] += 1; d.push_back(0); }},
        {"the length, one byte shorter", [](Bytes& d) { d[15] -= 1; }},
        {"the ephemeral key's top bit", [](Bytes& d) { d[17 + 31] ^= 0x80; }},
        {"a byte of the sealed static key", [](Bytes& d) { d[17 + 40] ^= 0x01; }},
        {"the last byte of the payload's tag", [](Bytes& d) { d[d.size() - 1] ^= 0x01; }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        sender += 1;
        const auto phone = world.path("10.0.3." + std::to_string(sender % 250) + ":40000");
        const auto copier = world.path("10.0.4." + std::to_string(sender % 250) + ":6000");
        auto first = world.firstMessage(HandshakePattern::ik, sender);
        Bytes changed = first.datagram;
        change.apply(changed);
        const std::size_t unconfirmed = engine->unconfirmedCount();
        deliver(changed, copier);
        EXPECT_EQ(engine->unconfirmedCount(), unconfirmed);
        deliver(first.datagram, phone);
        ASSERT_EQ(phone->sent.size(), 1u);
        EXPECT_TRUE(complete(first, HandshakePattern::ik, sender, phone));
    }
    EXPECT_EQ(engine->replayedCount(), 0u);
}

// A repeat from the endpoint an answer was made for is that phone's retransmission, and meets its
// window alone. From any other endpoint the answer is a send to an address nothing vouches for: it
// draws on a budget of datagrams shared by group and address, beyond which the sender gets the retry
// datagram. Copies from many spoofed addresses split that budget among themselves; the phone's own
// address, after a copy of its message got there first, keeps its part and is answered.
TEST_F(HostEngineTest, AnswersFromTheCacheToOtherEndpointsDrawOnABudgetSharedByAddress) {
    HandshakeAdmission::Budgets budgets;
    budgets.answersToOthersPerSecond = 100; // a burst of 4 datagrams (the least)
    makeEngine(nullptr, "Studio", budgets);
    world.pairClient();
    auto first = world.firstMessage(HandshakePattern::ik, 5);
    Bytes copy = first.datagram;
    copy.push_back(0);
    deliver(copy, pathB); // answered: a new first message
    ASSERT_EQ(pathB->sent.size(), 1u);
    const Bytes reply = pathB->sent[0].datagram;

    // The copier's own repeats: its endpoint's window alone.
    for (int i = 0; i < 10; ++i) {
        deliver(copy, pathB);
    }
    EXPECT_EQ(pathB->sent.size(), 11u);

    // Copies from 200 spoofed addresses of as many networks, three times, 10 ms apart: the budget's burst of 4; after that
    // each asks beyond its part, and leaves the half of the burst that is kept for those that do not,
    // which the refill of 20 ms does not exceed. Beyond that, retry datagrams as far as the retry
    // budget's burst goes.
    std::size_t answered = 0;
    std::size_t retried = 0;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 200; ++i) {
            const auto spoofed = world.path("10.9." + std::to_string(i) + ".1:1000"); // a network each
            deliver(first.datagram, spoofed);
            for (const auto& sent : spoofed->sent) {
                answered += sent.datagram == reply ? 1 : 0;
                retried += isRetry(sent.datagram) ? 1 : 0;
            }
            spoofed->sent.clear();
        }
        world.executor.advance(10 * ms);
    }
    const auto retryBurst = static_cast<std::size_t>(
        TokenBucket::burstUnits(HandshakeAdmission::Budgets{}.retriesPerSecond, HandshakeAdmission::budgetBurst));
    EXPECT_EQ(answered, 4u);
    EXPECT_EQ(retried, retryBurst + 10); // the retry budget's burst, then 20 ms of its 500 a second

    // The phone, from its own address, is answered all the same and completes.
    deliver(first.datagram, pathA);
    ASSERT_EQ(pathA->sent.size(), 1u);
    EXPECT_EQ(pathA->sent[0].datagram, reply);
    const auto envelope = envelopeAt(*pathA, 0);
    (void)first.state->readMessage(envelope.noiseMessage);
    const protocol::HandshakeResult client = first.state->split();
    deliver(testsupport::sealSessionPacket(Bytes{0x08}, 0, envelope.senderIndex, *client.sendCipher), pathA);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]->core()->currentPath(), pathA);
}

TEST_F(HostEngineTest, AResentXXReplyLeavesTheSessionWithoutAnRTTSample) {
    for (const bool resent : {false, true}) {
        SCOPED_TRACE(resent);
        auto first = world.firstMessage(HandshakePattern::xx, resent ? 8 : 7);
        deliver(first.datagram, pathA);
        const auto reply = envelopeAt(*pathA, pathA->sent.size() - 1);
        if (resent) {
            deliver(first.datagram, pathA);
        }
        world.executor.advance(30 * ms);
        (void)first.state->readMessage(reply.noiseMessage);
        protocol::HandshakeEnvelope third{protocol::ProtocolVersion::current(), HandshakePattern::xx, 2,
                                          reply.receiverIndex, reply.senderIndex, first.state->writeMessage({})};
        deliver(PacketCodec::encodeHandshake(third), pathA);
        ASSERT_FALSE(sessions.empty());
        const RTTEstimator rtt = sessions.back()->core()->rtt();
        EXPECT_EQ(rtt.latest != 0, !resent);
        if (!resent) {
            EXPECT_EQ(rtt.latest, 30 * ms);
        }
    }
}

TEST_F(HostEngineTest, AnUnpairedIKInitiatorGetsTheReplyAndASealedCloseAndNoSession) {
    auto first = world.firstMessage(HandshakePattern::ik, 5);
    deliver(first.datagram, pathA);
    ASSERT_EQ(pathA->sent.size(), 2u);
    const auto reply = envelopeAt(*pathA, 0);
    EXPECT_EQ(reply.messageIndex, 1);
    (void)first.state->readMessage(reply.noiseMessage);
    const protocol::HandshakeResult result = first.state->split();
    const auto packet = testsupport::openSessionPacket(pathA->sent[1].datagram, *result.receiveCipher);
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->receiverIndex, 5u);
    EXPECT_EQ(packet->packetNumber, 0u);
    EXPECT_EQ(testsupport::frameOrder(packet->frames), "close");
    EXPECT_EQ(Bytes(pathA->sent[1].datagram.begin() + 16, pathA->sent[1].datagram.end()),
              result.receiveCipher->seal(Bytes{0x07, 0x02}, 0, PacketCodec::encodeDataHeader(5, 0)));
    EXPECT_TRUE(sessions.empty());
    EXPECT_EQ(engine->sessionCount(), 0u);
    EXPECT_EQ(engine->unconfirmedCount(), 0u);
    // A repeat gets both again.
    deliver(first.datagram, pathA);
    ASSERT_EQ(pathA->sent.size(), 4u);
    EXPECT_EQ(pathA->sent[2].datagram, pathA->sent[0].datagram);
    EXPECT_EQ(pathA->sent[3].datagram, pathA->sent[1].datagram);
}

TEST_F(HostEngineTest, AnIKStateThatCannotNameThePeerIsRefused) {
    world.pairClient();
    makeEngine(std::make_shared<test::TamperingHandshakeFactory>(world.hostFactory,
                                                                 test::TamperingHandshakeFactory::Tampering{true, {}}));
    deliver(world.firstMessage(HandshakePattern::ik, 5).datagram, pathA);
    EXPECT_EQ(pathA->sent.size(), 2u); // reply and close
    EXPECT_EQ(engine->unconfirmedCount(), 0u);
}

TEST_F(HostEngineTest, TheXXReplyCarriesTheHostNameCutAtACharacterBoundary) {
    const std::string ascii(70, 'a');
    std::string chinese;
    for (int i = 0; i < 22; ++i) {
        chinese += "\xe5\xb7\xa5"; // three bytes each: 66 in all, the 22nd crosses byte 64
    }
    struct Row {
        std::string name;
        std::string expected;
    };
    const std::vector<Row> rows{{"Studio", "Studio"}, {ascii, ascii.substr(0, 64)}, {chinese, chinese.substr(0, 63)}};
    std::uint32_t sender = 10;
    for (const Row& row : rows) {
        makeEngine(nullptr, row.name);
        auto first = world.firstMessage(HandshakePattern::xx, ++sender);
        deliver(first.datagram, pathA);
        const Bytes payload = first.state->readMessage(envelopeAt(*pathA, pathA->sent.size() - 1).noiseMessage);
        EXPECT_EQ(std::string(payload.begin(), payload.end()), row.expected);
        EXPECT_TRUE(platform::isValidUtf8(payload));
    }
}

TEST_F(HostEngineTest, TheThirdXXMessageCompletesOnlyItsOwnPendingEntry) {
    world.pairClient();
    auto first = world.firstMessage(HandshakePattern::xx, 5);
    deliver(first.datagram, pathA);
    const auto reply = envelopeAt(*pathA, 0);
    (void)first.state->readMessage(reply.noiseMessage);
    const Bytes message3 = first.state->writeMessage({});
    protocol::HandshakeEnvelope third{protocol::ProtocolVersion::current(), HandshakePattern::xx, 2, 6,
                                      reply.senderIndex, message3};
    deliver(PacketCodec::encodeHandshake(third), pathA); // wrong sender index: dropped, entry stays
    EXPECT_EQ(engine->pendingCount(), 1u);
    third.receiverIndex = reply.senderIndex + 1;
    third.senderIndex = 5;
    deliver(PacketCodec::encodeHandshake(third), pathA); // no such entry
    EXPECT_TRUE(sessions.empty());

    third.receiverIndex = reply.senderIndex;
    deliver(PacketCodec::encodeHandshake(third), pathB); // completes, on the path it came by
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessionKnownAtHandOver);
    EXPECT_EQ(packetsBeforeStart, 0u);
    const auto& session = sessions[0];
    EXPECT_EQ(session->localIndex(), reply.senderIndex);
    EXPECT_EQ(session->peerIndex(), 5u);
    EXPECT_EQ(session->core()->currentPath(), pathB);
    EXPECT_EQ(session->remoteStaticKey()->rawRepresentation, world.clientKey.publicKey());
    EXPECT_TRUE(session->core()->isPeerPaired());
    EXPECT_EQ(engine->pendingCount(), 0u);
    EXPECT_TRUE(inUse(pathB));
    EXPECT_FALSE(inUse(pathA));
}

// Both indexes of a handshake travel in clear: anyone who sees the host's reply can send a message 3
// for it before the phone's own arrives. One that does not authenticate changes nothing: the pending
// handshake, its cached reply and its path stay, and the phone's message 3 completes.
TEST_F(HostEngineTest, AForgedThirdMessageChangesNothingAndTheGenuineOneStillCompletes) {
    auto first = world.firstMessage(HandshakePattern::xx, 5);
    deliver(first.datagram, pathA);
    const auto reply = envelopeAt(*pathA, 0);
    (void)first.state->readMessage(reply.noiseMessage);
    const Bytes message3 = first.state->writeMessage({});
    Bytes flipped = message3;
    flipped.back() ^= 1;
    const security::NoiseHandshakeFactory otherPhone(security::StaticKeyPair::generate());
    auto other = world.firstMessage(HandshakePattern::xx, 6, protocol::ProtocolVersion::current(), &otherPhone);
    const std::vector<std::pair<const char*, Bytes>> forgeries{
        {"64 random bytes", [] {
             Bytes bytes(64);
             security::crypto::randomFill(bytes);
             return bytes;
         }()},
        {"the phone's message 3 with one bit flipped", flipped},
        {"the phone's message 3 cut short", Bytes(message3.begin(), message3.end() - 1)},
        {"a message 3 of another handshake", [&] {
             auto otherPath = world.path("10.0.0.9:1");
             deliver(other.datagram, otherPath);
             (void)other.state->readMessage(envelopeAt(*otherPath, 0).noiseMessage);
             return other.state->writeMessage({});
         }()},
        {"nothing", Bytes{}},
    };
    const auto attacker = world.path("10.66.0.1:5000");
    for (const auto& [name, noise] : forgeries) {
        SCOPED_TRACE(name);
        deliver(PacketCodec::encodeHandshake({protocol::ProtocolVersion::current(), HandshakePattern::xx, 2, 5,
                                              reply.senderIndex, noise}),
                attacker);
        EXPECT_TRUE(sessions.empty());
        EXPECT_EQ(engine->pendingCount(), 2u);
        EXPECT_TRUE(inUse(pathA));
        EXPECT_TRUE(attacker->sent.empty());
    }
    // The phone's retransmitted first message still gets its cached reply.
    deliver(first.datagram, pathA);
    ASSERT_EQ(pathA->sent.size(), 2u);
    EXPECT_EQ(pathA->sent[1].datagram, pathA->sent[0].datagram);
    const Bytes genuine = PacketCodec::encodeHandshake(
        {protocol::ProtocolVersion::current(), HandshakePattern::xx, 2, 5, reply.senderIndex, message3});
    deliver(genuine, pathA);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]->localIndex(), reply.senderIndex);
    EXPECT_EQ(sessions[0]->core()->currentPath(), pathA);
    EXPECT_EQ(engine->pendingCount(), 1u);
}

// The IK responder learns the initiator's key from a message anyone may have recorded: the session
// exists for the owner only once the initiator has proved it holds the session keys.
TEST_F(HostEngineTest, AnIKSessionReachesTheOwnerOnlyAfterTheInitiatorsFirstPacketAuthenticates) {
    world.pairClient();
    auto first = world.firstMessage(HandshakePattern::ik, 5);
    deliver(first.datagram, pathA);
    ASSERT_EQ(pathA->sent.size(), 1u);
    EXPECT_TRUE(sessions.empty());
    EXPECT_EQ(engine->unconfirmedCount(), 1u);
    EXPECT_TRUE(inUse(pathA));
    const auto reply = envelopeAt(*pathA, 0);
    (void)first.state->readMessage(reply.noiseMessage);
    const protocol::HandshakeResult client = first.state->split();

    // A forged packet does nothing.
    deliver(testsupport::sealSessionPacket(Bytes{0x08}, 0, reply.senderIndex, *testsupport::makeRandomPacketCipher()),
            pathA);
    EXPECT_TRUE(sessions.empty());

    deliver(testsupport::sealSessionPacket(Bytes{0x08}, 0, reply.senderIndex, *client.sendCipher), pathA);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessionKnownAtHandOver);
    const auto& session = sessions[0];
    EXPECT_EQ(session->state(), TransportState::established(true));
    EXPECT_EQ(session->handshakeHash(), client.handshakeHash);
    EXPECT_EQ(session->core()->counters().packetsReceived, 1u); // the confirming packet itself
    EXPECT_EQ(engine->unconfirmedCount(), 0u);
}

// A phone draws a new ephemeral key for every handshake: a first message that brings back one the
// host answered is a recording. While its reply is cached, a byte-identical repeat (the phone's own
// retransmission) gets the cached reply; after that, nothing: no key agreement, no state, no path.
TEST_F(HostEngineTest, ARecordedIKFirstMessagePlayedBackGetsNothingOnceItsReplyHasLeftTheCache) {
    world.pairClient();
    auto first = world.firstMessage(HandshakePattern::ik, 5);
    deliver(first.datagram, pathA);
    deliver(first.datagram, pathA); // a retransmission: the same reply from the cache
    ASSERT_EQ(pathA->sent.size(), 2u);
    EXPECT_EQ(pathA->sent[1].datagram, pathA->sent[0].datagram);
    EXPECT_EQ(engine->unconfirmedCount(), 1u);

    // The same ephemeral key under another sender index is no retransmission.
    auto renamed = PacketCodec::decodeHandshake(first.datagram);
    renamed.senderIndex = 6;
    const Bytes renamedDatagram = PacketCodec::encodeHandshake(renamed);
    const std::uint64_t agreements = security::crypto::x25519OperationCount();
    deliver(renamedDatagram, pathB);
    EXPECT_TRUE(pathB->sent.empty());

    world.executor.advance(11'000 * ms); // the cached reply has expired
    for (const auto& path : {pathB, world.path("10.0.0.4:1234")}) {
        world.hostQueue->runSync([&] { EXPECT_FALSE(engine->acceptsNewFlow(first.datagram)); });
        deliver(first.datagram, path);
        EXPECT_TRUE(path->sent.empty());
    }
    EXPECT_EQ(security::crypto::x25519OperationCount(), agreements);
    EXPECT_EQ(engine->replayedCount(), 5u);
    EXPECT_TRUE(sessions.empty());
    // The unconfirmed handshake expired with the next pruning pass, and nothing took its place.
    deliver(world.firstMessage(HandshakePattern::xx, 9).datagram, pathA);
    EXPECT_EQ(engine->unconfirmedCount(), 0u);
}

// Recordings of a paired key that the host never answered (first messages sent while the computer
// was off, or that got the retry datagram) are answered once each, and are held like the phone's own
// handshake. Whatever their number and wherever they come from, none of them pushes out the phone's
// newest handshake, which was answered first and is the oldest of the key until it confirms: young
// handshakes never give way to later arrivals. Once they are old, the key's are trimmed back to a few.
TEST_F(HostEngineTest, RecordingsOfAPairedKeyNeverPushOutThePhonesNewestHandshakeAndAreTrimmedOnceOld) {
    struct Row {
        const char* name;
        std::size_t recordings;
        std::function<std::string(std::size_t)> endpoint;
    };
    const std::vector<Row> rows{
        {"from the phone's own address, other ports", 3 * HandshakeAdmission::maxUnconfirmedPerKey,
         [](std::size_t i) { return "10.0.0.2:" + std::to_string(4000 + i); }},
        {"from one other address", 3 * HandshakeAdmission::maxUnconfirmedPerKey,
         [](std::size_t i) { return "10.0.8.8:" + std::to_string(4000 + i); }},
        {"from as many other addresses", 3 * HandshakeAdmission::maxUnconfirmedPerKey,
         [](std::size_t i) { return "10.0.9." + std::to_string(i) + ":4000"; }},
    };
    world.pairClient();
    std::uint32_t sender = 100;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        makeEngine();
        sessions.clear();
        pathA->sent.clear();
        auto newest = world.firstMessage(HandshakePattern::ik, 7);
        deliver(newest.datagram, pathA);
        std::vector<std::shared_ptr<testsupport::FakeDatagramPath>> recordingPaths;
        for (std::size_t i = 0; i < row.recordings; ++i) {
            recordingPaths.push_back(world.path(row.endpoint(i)));
            deliver(world.firstMessage(HandshakePattern::ik, ++sender).datagram, recordingPaths.back());
            EXPECT_EQ(envelopeAt(*recordingPaths.back(), 0).messageIndex, 1);
        }
        EXPECT_EQ(engine->unconfirmedCount(), row.recordings + 1);
        // The phone's retransmission, a round trip later, gets its cached reply; then it confirms.
        world.executor.advance(20 * ms);
        deliver(newest.datagram, pathA);
        ASSERT_EQ(pathA->sent.size(), 2u);
        EXPECT_EQ(pathA->sent[1].datagram, pathA->sent[0].datagram);
        const auto reply = envelopeAt(*pathA, 0);
        (void)newest.state->readMessage(reply.noiseMessage);
        const protocol::HandshakeResult client = newest.state->split();
        deliver(testsupport::sealSessionPacket(Bytes{0x08}, 0, reply.senderIndex, *client.sendCipher), pathA);
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0]->peerIndex(), 7u);

        // Once the recordings are old, the next pruning pass leaves the key a few from each address
        // and a few in all.
        world.executor.advance(HandshakeAdmission::completionAllowance + 1000 * ms);
        deliver(world.firstMessage(HandshakePattern::xx, ++sender).datagram, pathB);
        EXPECT_LE(engine->unconfirmedCount(), HandshakeAdmission::maxUnconfirmedPerKey);
        for (std::size_t i = 0; i < row.recordings; ++i) {
            const std::string endpoint = row.endpoint(i);
            EXPECT_LE(engine->admission().heldCount(Kind::unconfirmedIK, endpoint.substr(0, endpoint.rfind(':'))),
                      HandshakeAdmission::maxUnconfirmedPerKeyAndAddress);
        }
    }
}

// The memory of answered ephemeral keys belongs to whoever makes the engines: after a restart of the
// listener, the first messages the host answered before are still known, and a recording of one
// gets nothing, while the phone's fresh handshake gets in.
TEST_F(HostEngineTest, AfterARestartTheFirstMessagesAnsweredBeforeAreStillKnown) {
    world.pairClient();
    const auto answeredKeys = std::make_shared<EphemeralKeyMemory>();
    const auto make = [&] {
        engine = std::make_shared<TransportHostEngine>(
            world.hostExecutor, world.hostFactory, world.store, world.messageCodec, world.metadataCodec, "Studio",
            TransportConfiguration{}, [this](const std::shared_ptr<UDPTransportSession>& session) { sessions.push_back(session); },
            nullptr, HandshakeAdmission::Budgets{}, answeredKeys);
    };
    make();
    std::vector<Bytes> answered;
    for (std::uint32_t i = 0; i < 5; ++i) {
        answered.push_back(world.firstMessage(HandshakePattern::ik, 10 + i).datagram);
        deliver(answered.back(), pathA);
    }
    ASSERT_EQ(pathA->sent.size(), answered.size());
    world.hostQueue->runSync([&] { engine->closeAll(protocol::GoodbyeReason::hostShuttingDown); });
    make();

    const std::uint64_t agreements = security::crypto::x25519OperationCount();
    for (std::size_t i = 0; i < answered.size(); ++i) {
        const auto recorder = world.path("10.0.8." + std::to_string(i) + ":4000");
        world.hostQueue->runSync([&] { EXPECT_FALSE(engine->acceptsNewFlow(answered[i])); });
        deliver(answered[i], recorder);
        EXPECT_TRUE(recorder->sent.empty());
    }
    EXPECT_EQ(security::crypto::x25519OperationCount(), agreements);
    EXPECT_EQ(engine->unconfirmedCount(), 0u);
    auto fresh = world.firstMessage(HandshakePattern::ik, 20);
    deliver(fresh.datagram, pathB);
    const auto reply = envelopeAt(*pathB, 0);
    (void)fresh.state->readMessage(reply.noiseMessage);
    deliver(testsupport::sealSessionPacket(Bytes{0x08}, 0, reply.senderIndex, *fresh.state->split().sendCipher), pathB);
    ASSERT_EQ(sessions.size(), 1u);
}

// One address keeps a few pending handshakes whatever its ports, but being first holds no place a
// later phone on that address needs: young ones beyond the few are answered as its share of the work
// allows, none giving way while young; once old, the address's oldest make room for its newcomer, and
// the pruning pass trims its old ones back to the few.
TEST_F(HostEngineTest, OneAddressKeepsAFewPendingHandshakesYoungOnesBeyondThemAreAnsweredAndOnlyItsOldGiveWay) {
    std::vector<test::HandshakeWorld::FirstMessage> firsts;
    std::vector<std::shared_ptr<testsupport::FakeDatagramPath>> paths;
    const auto send = [&](std::uint32_t i, const std::string& address = "10.0.9.9") {
        paths.push_back(world.path(address + ":" + std::to_string(4000 + i)));
        firsts.push_back(world.firstMessage(HandshakePattern::xx, 100 + i));
        deliver(firsts.back().datagram, paths.back());
    };
    const auto complete = [&](std::size_t i) {
        const auto reply = envelopeAt(*paths[i], 0);
        (void)firsts[i].state->readMessage(reply.noiseMessage);
        deliver(PacketCodec::encodeHandshake({protocol::ProtocolVersion::current(), HandshakePattern::xx, 2,
                                              100 + static_cast<std::uint32_t>(i), reply.senderIndex,
                                              firsts[i].state->writeMessage({})}),
                paths[i]);
    };
    const std::size_t squat = HandshakeAdmission::maxPendingPerAddress + 2;
    for (std::uint32_t i = 0; i < squat; ++i) {
        send(i);
        EXPECT_EQ(envelopeAt(*paths.back(), 0).messageIndex, 1) << i;
    }
    EXPECT_EQ(engine->pendingCount(), squat);
    EXPECT_EQ(engine->admission().heldCount(Kind::pendingXX, "10.0.9.9"), squat);
    // The one answered last (the phone, after a squat on its address) completes, however late within
    // the allowance.
    world.executor.advance(HandshakeAdmission::completionAllowance - 1 * ms);
    complete(squat - 1);
    ASSERT_EQ(sessions.size(), 1u);
    // Once old, the address's oldest give way to its newcomer, down to the few it keeps: their message
    // 3 then finds nothing.
    world.executor.advance(1 * ms);
    send(static_cast<std::uint32_t>(firsts.size()));
    EXPECT_EQ(envelopeAt(*paths.back(), 0).messageIndex, 1);
    EXPECT_EQ(engine->admission().heldCount(Kind::pendingXX, "10.0.9.9"), HandshakeAdmission::maxPendingPerAddress);
    complete(0);
    complete(1);
    EXPECT_EQ(sessions.size(), 1u);
    complete(2);
    complete(paths.size() - 1);
    ASSERT_EQ(sessions.size(), 3u);
    EXPECT_EQ(sessions[2]->peerIndex(), 100u + firsts.size() - 1);
    // An evicted handshake's reply left the cache with it: a repeat starts a handshake that can complete.
    deliver(firsts[0].datagram, paths[0]);
    ASSERT_EQ(paths[0]->sent.size(), 2u);
    EXPECT_EQ(envelopeAt(*paths[0], 1).messageIndex, 1);
    EXPECT_NE(envelopeAt(*paths[0], 1).senderIndex, envelopeAt(*paths[0], 0).senderIndex);

    // Another address's squat, left alone: once old, the pruning pass trims it back to the few.
    for (std::uint32_t i = 0; i < squat; ++i) {
        send(50 + i, "10.0.9.8");
    }
    EXPECT_EQ(engine->admission().heldCount(Kind::pendingXX, "10.0.9.8"), squat);
    world.executor.advance(TransportHostEngine::pruneInterval);
    deliver(world.firstMessage(HandshakePattern::xx, 999, {1, 9}).datagram, pathB); // any handshake datagram prunes
    EXPECT_EQ(engine->admission().heldCount(Kind::pendingXX, "10.0.9.8"), HandshakeAdmission::maxPendingPerAddress);
}

// The pending XX table holds the completion allowance of the answer rate: at 40 answers a second,
// 30 plus a burst of 4. An answer gives way only once it is that old, so a phone has that long for
// its third message (and its retransmission).
TEST_F(HostEngineTest, APendingXXGivesWayOnlyOnceItIsOldBusiestAddressFirst) {
    makeEngine(nullptr, "Studio", HandshakeAdmission::Budgets{40, 1e9, 1e9});
    const std::size_t cap = engine->admission().pendingXXCap();
    ASSERT_EQ(cap, 34u);
    // Thirty addresses with one handshake each, 25 ms apart, then one address with four at once.
    const std::size_t singles = cap - HandshakeAdmission::maxPendingPerAddress;
    const std::uint64_t spacing = HandshakeAdmission::completionAllowance / singles;
    for (std::uint32_t i = 0; i < singles; ++i) {
        deliver(world.firstMessage(HandshakePattern::xx, 100 + i).datagram, world.path("10.0.1." + std::to_string(i) + ":4000"));
        world.executor.advance(spacing);
    }
    for (std::uint32_t i = 0; i < HandshakeAdmission::maxPendingPerAddress; ++i) {
        deliver(world.firstMessage(HandshakePattern::xx, 200 + i).datagram, world.path("10.0.2.1:" + std::to_string(4000 + i)));
    }
    ASSERT_EQ(engine->pendingCount(), cap);
    // The first single is now as old as the allowance and the four are young: the single goes, though
    // the busy address holds more.
    world.executor.advance(spacing);
    deliver(world.firstMessage(HandshakePattern::xx, 300).datagram, pathA);
    EXPECT_EQ(envelopeAt(*pathA, 0).messageIndex, 1);
    EXPECT_EQ(engine->pendingCount(), cap);
    EXPECT_EQ(engine->admission().heldCount(Kind::pendingXX, "10.0.1.0"), 0u);
    EXPECT_EQ(engine->admission().heldCount(Kind::pendingXX, "10.0.2.1"), HandshakeAdmission::maxPendingPerAddress);
    // Once they are old too, the busiest address gives way first.
    world.executor.advance(HandshakeAdmission::completionAllowance);
    deliver(world.firstMessage(HandshakePattern::xx, 301).datagram, pathB);
    EXPECT_EQ(engine->admission().heldCount(Kind::pendingXX, "10.0.2.1"), HandshakeAdmission::maxPendingPerAddress - 1);
    EXPECT_EQ(engine->admission().heldCount(Kind::pendingXX, "10.0.1.1"), 1u);
    // A paired device's IK handshake is never held back by strangers.
    world.pairClient();
    deliver(world.firstMessage(HandshakePattern::ik, 600).datagram, world.path("10.0.4.1:4000"));
    EXPECT_EQ(engine->unconfirmedCount(), 1u);
}

// "Pairing" is what the owner began: sessions that only sent a pairing message (which the owner
// ignores before a begin it took) rank with the others, so devices that complete a handshake and send
// one cannot push out the session of a phone whose pairing is under way.
TEST_F(HostEngineTest, UnpairedSessionsGiveWayOldestFirstAndThoseTheOwnerIsPairingLast) {
    // One address: its fifth unpaired session closes its oldest one that is not pairing.
    std::vector<Completed> own;
    for (std::uint32_t i = 0; i <= HandshakeAdmission::maxUnpairedSessionsPerAddress; ++i) {
        const auto on = world.path("10.0.5.5:" + std::to_string(4000 + i));
        own.push_back(completeXX(100 + i, on));
        ASSERT_TRUE(own.back().session);
        if (i == 0) {
            beginPairing(own[0], on);
            EXPECT_TRUE(own[0].session->core()->hasPairingBegun());
        } else {
            sendIgnoredCommit(own.back(), on);
            EXPECT_FALSE(own.back().session->core()->hasPairingBegun());
        }
        world.executor.advance(1 * ms);
    }
    const auto replaced = TransportState::closed(TransportCloseReason::local(protocol::GoodbyeReason::replacedByNewSession));
    EXPECT_FALSE(own[0].session->core()->isClosed());
    EXPECT_EQ(own[1].session->state(), replaced);
    EXPECT_EQ(engine->admission().heldCount(Kind::unpairedSession, "10.0.5.5"), HandshakeAdmission::maxUnpairedSessionsPerAddress);

    // All sixteen places held by established sessions: a pending handshake takes none of them, and
    // when a newcomer completes, the oldest session that is not pairing, of the address that holds the
    // most, closes.
    std::vector<Completed> singles;
    for (std::uint32_t i = 0; engine->sessionCount() < HandshakeAdmission::maxUnpaired; ++i) {
        const auto on = world.path("10.0.6." + std::to_string(i) + ":4000");
        singles.push_back(completeXX(200 + i, on));
        sendIgnoredCommit(singles.back(), on);
    }
    deliver(world.firstMessage(HandshakePattern::xx, 300).datagram, pathA);
    EXPECT_EQ(envelopeAt(*pathA, 0).messageIndex, 1);
    EXPECT_EQ(engine->sessionCount(), HandshakeAdmission::maxUnpaired);
    const Completed newcomer = completeXX(301, pathB);
    ASSERT_TRUE(newcomer.session);
    EXPECT_EQ(own[2].session->state(), replaced);
    EXPECT_FALSE(own[0].session->core()->isClosed());
    EXPECT_FALSE(singles[0].session->core()->isClosed());
    EXPECT_EQ(engine->pendingCount(), 1u);
    EXPECT_EQ(engine->sessionCount(), HandshakeAdmission::maxUnpaired);

    // Sixteen more devices, each completing and sending a pairing message, replace every other
    // session in turn; the one whose pairing the owner began stays.
    for (std::uint32_t i = 0; i < HandshakeAdmission::maxUnpaired; ++i) {
        const auto on = world.path("10.0.7." + std::to_string(i) + ":4000");
        const Completed device = completeXX(400 + i, on);
        ASSERT_TRUE(device.session);
        sendIgnoredCommit(device, on);
        world.executor.advance(1 * ms);
    }
    EXPECT_FALSE(own[0].session->core()->isClosed());
    EXPECT_TRUE(newcomer.session->core()->isClosed());
    EXPECT_EQ(engine->sessionCount(), HandshakeAdmission::maxUnpaired);
}

TEST_F(HostEngineTest, RefusalsFillOnlyTheirOwnPartOfTheReplyCacheOldestFirst) {
    makeEngine(nullptr, "Studio", unlimitedBudgets());
    auto accepted = world.firstMessage(HandshakePattern::xx, 5);
    deliver(accepted.datagram, pathA);
    std::vector<Bytes> refusals;
    for (std::uint32_t i = 0; i < TransportHostEngine::maxCachedRefusals + 8; ++i) {
        const security::NoiseHandshakeFactory stranger(security::StaticKeyPair::generate());
        refusals.push_back(world.firstMessage(HandshakePattern::ik, 1000 + i, protocol::ProtocolVersion::current(), &stranger).datagram);
    }
    world.hostQueue->runSync([&] {
        for (std::size_t i = 0; i < refusals.size(); ++i) {
            engine->handleDatagram(refusals[i], world.path("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ":4000"));
        }
    });
    EXPECT_EQ(engine->cachedRefusalCount(), TransportHostEngine::maxCachedRefusals);
    EXPECT_EQ(engine->cachedResponseCount(), TransportHostEngine::maxCachedRefusals + 1);
    // The accepted handshake's reply is still there for its repeat.
    deliver(accepted.datagram, pathA);
    ASSERT_EQ(pathA->sent.size(), 2u);
    EXPECT_EQ(pathA->sent[1].datagram, pathA->sent[0].datagram);
    // The oldest refusal went, the newest stays: a repeat of the newest is answered from the cache.
    const auto newest = world.path("10.2.0.1:4000");
    deliver(refusals.back(), newest);
    deliver(refusals.back(), newest);
    ASSERT_EQ(newest->sent.size(), 4u);
    EXPECT_EQ(newest->sent[2].datagram, newest->sent[0].datagram);
    // A paired device gets in.
    world.pairClient();
    deliver(world.firstMessage(HandshakePattern::ik, 9).datagram, pathB);
    EXPECT_EQ(engine->unconfirmedCount(), 1u);
}

TEST_F(HostEngineTest, AnIKConfirmationLaterThanTenSecondsIsRefused) {
    world.pairClient();
    auto first = world.firstMessage(HandshakePattern::ik, 5);
    deliver(first.datagram, pathA);
    const auto reply = envelopeAt(*pathA, 0);
    (void)first.state->readMessage(reply.noiseMessage);
    const protocol::HandshakeResult client = first.state->split();
    world.executor.advance(10'000 * ms); // no handshake datagram since: no pruning pass ran
    deliver(testsupport::sealSessionPacket(Bytes{0x08}, 0, reply.senderIndex, *client.sendCipher), pathA);
    EXPECT_TRUE(sessions.empty());
    EXPECT_EQ(engine->unconfirmedCount(), 0u);
}

TEST_F(HostEngineTest, TheRateWindowTableAndTheUnconfirmedHandshakesStayCappedAndMakeRoom) {
    makeEngine(nullptr, "Studio", unlimitedBudgets());
    // First messages too short for their pattern are dropped before anything is counted or made.
    auto broken = PacketCodec::decodeHandshake(world.firstMessage(HandshakePattern::ik, 5).datagram);
    for (const std::size_t length : {0, 1, 32, 95}) {
        broken.noiseMessage = Bytes(length, 1);
        deliver(PacketCodec::encodeHandshake(broken), world.path("10.0.7.6:1"));
    }
    EXPECT_EQ(engine->admission().rateEndpointCount(), 0u);
    EXPECT_EQ(engine->droppedCount(), 4u);
    // Ones of the right size that then fail to read still count in their endpoint's window: a table
    // entry for each port of one address.
    broken.noiseMessage = Bytes(HandshakeAdmission::minFirstMessageIK, 1);
    const Bytes brokenDatagram = PacketCodec::encodeHandshake(broken);
    world.hostQueue->runSync([&] {
        for (std::size_t i = 0; i < HandshakeAdmission::maxRateEndpoints; ++i) {
            engine->handleDatagram(brokenDatagram, world.path("10.0.7.7:" + std::to_string(i + 1)));
        }
    });
    EXPECT_EQ(engine->admission().rateEndpointCount(), HandshakeAdmission::maxRateEndpoints);
    EXPECT_EQ(engine->cachedResponseCount(), 0u);
    // A full table makes room: the endpoint quiet the longest is forgotten.
    deliver(world.firstMessage(HandshakePattern::xx, 6).datagram, pathA);
    EXPECT_EQ(PacketCodec::decodeHandshake(pathA->sent.back().datagram).receiverIndex, 6u);
    EXPECT_EQ(engine->admission().rateEndpointCount(), HandshakeAdmission::maxRateEndpoints);
    // A second later the flood is pruned before anyone new is counted.
    world.executor.advance(1001 * ms);
    world.hostQueue->runSync([&] { engine->handleDatagram(brokenDatagram, world.path("late")); });
    EXPECT_LE(engine->admission().rateEndpointCount(), 2u);

    // Beyond the budgets (lifted here), pending XX fill their table, half of the handshake table, with
    // young handshakes: the next one gets the retry datagram, and a paired device's IK is answered in
    // the half they cannot take. Once old, the oldest gives way.
    world.executor.advance(10'000 * ms); // the handshake above has expired
    world.pairClient();
    ASSERT_EQ(engine->admission().pendingXXCap(), HandshakeAdmission::maxPendingHandshakes / 2);
    ASSERT_EQ(engine->admission().heldHandshakeCap(), HandshakeAdmission::maxPendingHandshakes);
    auto oldest = world.firstMessage(HandshakePattern::xx, 1000);
    deliver(oldest.datagram, pathB);
    const auto oldestReply = envelopeAt(*pathB, pathB->sent.size() - 1);
    world.hostQueue->runSync([&] {
        for (std::uint32_t i = 1; engine->pendingCount() < engine->admission().pendingXXCap(); ++i) {
            engine->handleDatagram(world.firstMessage(HandshakePattern::xx, 1000 + i).datagram,
                                   world.path("10.3." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ":4000"));
        }
    });
    const auto late = world.path("10.4.0.1:4000");
    deliver(world.firstMessage(HandshakePattern::xx, 5000).datagram, late);
    EXPECT_TRUE(isRetry(late->sent.at(0).datagram));
    deliver(world.firstMessage(HandshakePattern::ik, 9).datagram, world.path("10.0.0.9:4000"));
    EXPECT_EQ(engine->unconfirmedCount(), 1u);
    EXPECT_EQ(engine->pendingCount(), engine->admission().pendingXXCap());

    world.executor.advance(HandshakeAdmission::completionAllowance);
    deliver(world.firstMessage(HandshakePattern::xx, 5001).datagram, late);
    EXPECT_EQ(envelopeAt(*late, 1).messageIndex, 1);
    EXPECT_EQ(engine->pendingCount(), engine->admission().pendingXXCap());
    // The oldest can no longer complete.
    (void)oldest.state->readMessage(oldestReply.noiseMessage);
    deliver(PacketCodec::encodeHandshake({protocol::ProtocolVersion::current(), HandshakePattern::xx, 2, 1000,
                                          oldestReply.senderIndex, oldest.state->writeMessage({})}),
            pathB);
    EXPECT_TRUE(sessions.empty());
}

TEST_F(HostEngineTest, CloseAllSendsTwoClosePacketsPerSessionAndAnswersNothingAfterwards) {
    world.pairClient();
    std::vector<protocol::HandshakeResult> clients;
    std::vector<Bytes> firsts;
    for (std::uint32_t i = 1; i <= 2; ++i) {
        auto first = world.firstMessage(HandshakePattern::ik, i);
        deliver(first.datagram, pathA);
        const auto reply = envelopeAt(*pathA, pathA->sent.size() - 1);
        (void)first.state->readMessage(reply.noiseMessage);
        clients.push_back(first.state->split());
        deliver(testsupport::sealSessionPacket(Bytes{0x08}, 0, reply.senderIndex, *clients.back().sendCipher), pathA);
        firsts.push_back(first.datagram);
    }
    ASSERT_EQ(sessions.size(), 2u);
    const std::size_t before = pathA->sent.size();
    world.hostQueue->runSync([&] { engine->closeAll(protocol::GoodbyeReason::hostShuttingDown); });
    EXPECT_EQ(engine->sessionCount(), 0u);
    for (std::size_t s = 0; s < 2; ++s) {
        int closes = 0;
        for (std::size_t i = before; i < pathA->sent.size(); ++i) {
            const auto packet = testsupport::openSessionPacket(pathA->sent[i].datagram, *clients[s].receiveCipher);
            if (packet && testsupport::frameOrder(packet->frames).find("close") != std::string::npos) {
                closes += 1;
                EXPECT_TRUE(pathA->sent[i].flushTracked);
            }
        }
        EXPECT_EQ(closes, 2);
        EXPECT_EQ(sessions[s]->state(),
                  TransportState::closed(TransportCloseReason::local(protocol::GoodbyeReason::hostShuttingDown)));
    }
    const std::size_t afterClose = pathA->sent.size();
    deliver(firsts[0], pathA); // a cached reply
    deliver(world.firstMessage(HandshakePattern::xx, 50).datagram, pathA);
    world.executor.advance(1000 * ms);
    EXPECT_EQ(pathA->sent.size(), afterClose);
}

TEST_F(HostEngineTest, ExpiryIsLazyAndPrunesAtMostOnceASecond) {
    // A message 3 more than 10 s late finds nothing: its own handling prunes first.
    auto late = world.firstMessage(HandshakePattern::xx, 5);
    deliver(late.datagram, pathA);
    const auto lateReply = envelopeAt(*pathA, 0);
    world.executor.advance(10'500 * ms);
    (void)late.state->readMessage(lateReply.noiseMessage);
    deliver(PacketCodec::encodeHandshake({protocol::ProtocolVersion::current(), HandshakePattern::xx, 2, 5,
                                          lateReply.senderIndex, late.state->writeMessage({})}),
            pathA);
    EXPECT_TRUE(sessions.empty());

    // When a pass ran less than a second before, the stale entry survives and completes.
    auto stale = world.firstMessage(HandshakePattern::xx, 6);
    deliver(stale.datagram, pathB);
    const auto staleReply = envelopeAt(*pathB, 0);
    world.executor.advance(9'800 * ms);
    deliver(world.firstMessage(HandshakePattern::xx, 7).datagram, pathA); // a pass at 9.8 s
    world.executor.advance(400 * ms); // 10.2 s: stale, but no pass is due
    (void)stale.state->readMessage(staleReply.noiseMessage);
    deliver(PacketCodec::encodeHandshake({protocol::ProtocolVersion::current(), HandshakePattern::xx, 2, 6,
                                          staleReply.senderIndex, stale.state->writeMessage({})}),
            pathB);
    EXPECT_EQ(sessions.size(), 1u);
}

} // namespace
} // namespace druvel::transport
