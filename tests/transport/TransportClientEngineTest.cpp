// The client handshake engine with real Noise against a hand-driven host: candidate timing,
// retransmission and timeout, retry datagrams, early data, the host key check, the round-trip sample
// and the single completion.

#include "tests/support/SessionPackets.h"
#include "tests/transport/HandshakeTestSupport.h"
#include "transport/TransportClientEngine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace druvel::transport {
namespace {

using protocol::HandshakePattern;
using test::HandshakeWorld;

constexpr std::uint64_t ms = 1000;
constexpr std::uint32_t hostIndex = 4242;

struct ClientEngineTest : ::testing::Test {
    void makeEngine(std::vector<TransportClientEngine::Candidate> candidates, bool expectKey = false,
                    std::shared_ptr<const security::HandshakeFactory> factory = nullptr) {
        std::optional<protocol::StaticPublicKey> expected;
        if (expectKey) {
            expected = protocol::StaticPublicKey{world.hostKey.publicKey()};
        }
        engine = std::make_shared<TransportClientEngine>(
            world.clientExecutor, factory ? factory : world.clientFactory, expected, world.messageCodec,
            world.metadataCodec, TransportConfiguration{}, std::move(candidates),
            [this](TransportClientEngine::Outcome outcome) {
                startedBeforeCompletion = engine->session() && engine->session()->core()->nextPacketNumber() > 0;
                outcomes.push_back(std::move(outcome));
            });
        startTime = world.executor.now();
        onQueue([&] { engine->start(); });
    }

    void onQueue(const std::function<void()>& work) { world.clientQueue->runSync(work); }
    void deliver(const Bytes& datagram, const std::shared_ptr<DatagramPath>& on) {
        onQueue([&] { engine->handleDatagram(datagram, on); });
    }

    // The host's side of a handshake, answering the first message the client sent.
    struct Host {
        std::unique_ptr<security::HandshakeState> state;
        Bytes reply;
        std::optional<protocol::HandshakeResult> result; // IK: known once the reply is written
    };
    Host answer(const Bytes& first, const Bytes& payload = {}, std::optional<HandshakePattern> as = std::nullopt) {
        const auto envelope = PacketCodec::decodeHandshake(first);
        Host host;
        host.state = world.hostFactory->makeResponder(envelope.pattern, PacketCodec::handshakePrologue(first));
        (void)host.state->readMessage(envelope.noiseMessage);
        protocol::HandshakeEnvelope reply{protocol::ProtocolVersion::current(), as ? *as : envelope.pattern, 1,
                                          hostIndex, envelope.senderIndex, host.state->writeMessage(payload)};
        host.reply = PacketCodec::encodeHandshake(reply);
        if (host.state->isComplete()) {
            host.result = host.state->split();
        }
        return host;
    }

    const TransportConnectError* error() const {
        return outcomes.empty() ? nullptr : std::get_if<TransportConnectError>(&outcomes.back());
    }
    std::shared_ptr<UDPTransportSession> session() const {
        return outcomes.empty() ? nullptr : std::get<std::shared_ptr<UDPTransportSession>>(outcomes.back());
    }
    // Times (since start) of the first messages a path got.
    std::vector<std::uint64_t> sendTimes(const testsupport::FakeDatagramPath& path) const {
        std::vector<std::uint64_t> times;
        for (const auto& sent : path.sent) {
            if (!sent.datagram.empty() && sent.datagram[0] == 1) {
                times.push_back(sent.time - startTime);
            }
        }
        return times;
    }

    HandshakeWorld world;
    std::shared_ptr<TransportClientEngine> engine;
    std::vector<TransportClientEngine::Outcome> outcomes;
    bool startedBeforeCompletion = true;
    std::uint64_t startTime = 0;
    std::shared_ptr<testsupport::FakeDatagramPath> lan = world.path("192.168.1.20:57890");
    std::shared_ptr<testsupport::FakeDatagramPath> wan = world.path("203.0.113.5:57890");
};

TEST_F(ClientEngineTest, AnEmptyCandidateListFailsWithNoEndpoints) {
    makeEngine({});
    ASSERT_NE(error(), nullptr);
    EXPECT_EQ(*error(), TransportConnectError::noEndpoints());
}

TEST_F(ClientEngineTest, LocalCandidatesStartAtOnceOthersAfterTheDelayAndTheAttemptTimesOut) {
    makeEngine({{wan, false}, {lan, true}});
    EXPECT_EQ(engine->started(), (std::vector<std::shared_ptr<DatagramPath>>{lan}));
    world.executor.advance(5000 * ms);
    const std::vector<std::uint64_t> lanTimes{0,        250 * ms,  500 * ms,  750 * ms,  1000 * ms,
                                              1250 * ms, 1500 * ms, 1750 * ms, 2000 * ms};
    EXPECT_EQ(sendTimes(*lan), lanTimes);
    std::vector<std::uint64_t> wanTimes(lanTimes.begin() + 1, lanTimes.end());
    wanTimes.insert(wanTimes.begin(), 150 * ms);
    EXPECT_EQ(sendTimes(*wan), wanTimes);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(*error(), TransportConnectError::timeout());
    EXPECT_EQ(engine->retransmits(), 8);
    // Every first message is the same packet.
    EXPECT_EQ(lan->sent.front().datagram, wan->sent.back().datagram);
}

TEST_F(ClientEngineTest, OneKindOfCandidateStartsAllAtOnce) {
    for (const bool isLAN : {false, true}) {
        outcomes.clear();
        auto a = world.path("a");
        auto b = world.path("b");
        makeEngine({{a, isLAN}, {b, isLAN}});
        EXPECT_EQ(engine->started().size(), 2u);
        world.executor.advance(200 * ms);
        EXPECT_EQ(sendTimes(*a), std::vector<std::uint64_t>{0});
        onQueue([&] { engine->cancel(); });
        EXPECT_EQ(*error(), TransportConnectError::cancelled());
    }
}

TEST_F(ClientEngineTest, RetryDatagramsPostponeRetransmissionUpToACapAndTheAttemptHasADeadline) {
    makeEngine({{lan, true}, {wan, false}});
    world.executor.advance(100 * ms);
    deliver(PacketCodec::encodeRetry(500), lan);
    world.executor.advance(900 * ms);
    EXPECT_EQ(sendTimes(*lan), (std::vector<std::uint64_t>{0, 600 * ms, 850 * ms}));
    EXPECT_EQ(sendTimes(*wan).front(), 150 * ms); // the delayed start is not postponed
    EXPECT_EQ(engine->retransmits(), 2);

    // A retry asking for a minute is honoured for two seconds only.
    const std::uint64_t before = world.executor.now() - startTime;
    deliver(PacketCodec::encodeRetry(60'000), lan);
    world.executor.advance(2001 * ms);
    EXPECT_EQ(sendTimes(*lan).back(), before + 2000 * ms);

    // Someone who keeps sending retries cannot hold the attempt open.
    while (outcomes.empty()) {
        deliver(PacketCodec::encodeRetry(2000), lan);
        world.executor.advance(500 * ms);
    }
    EXPECT_EQ(*error(), TransportConnectError::timeout());
    EXPECT_LE(world.executor.now() - startTime, TransportClientEngine::maxAttemptDuration + 500 * ms);
}

TEST_F(ClientEngineTest, IKCompletesWithEarlyDataKeptAndTheRTTSampleMeasured) {
    world.executor.advance(0);
    makeEngine({{lan, true}, {wan, false}}, true);
    Host host = answer(lan->sent[0].datagram);
    ASSERT_TRUE(host.result.has_value());
    for (std::uint64_t n = 0; n < 17; ++n) {
        deliver(testsupport::sealSessionPacket(Bytes{0x08}, n, engine->localIndex(), *host.result->sendCipher), wan);
    }
    deliver(testsupport::sealSessionPacket(Bytes{0x08}, 99, engine->localIndex() + 1, *host.result->sendCipher), wan);
    EXPECT_EQ(engine->earlyDataCount(), 16u);
    world.executor.advance(40 * ms);
    deliver(host.reply, lan);

    ASSERT_EQ(outcomes.size(), 1u);
    const auto s = session();
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(startedBeforeCompletion); // the owner had it before the core sent anything
    EXPECT_TRUE(s->core()->isPeerPaired());
    EXPECT_FALSE(s->remoteHostName().has_value());
    EXPECT_FALSE(s->core()->finalHandshake().has_value());
    EXPECT_EQ(s->peerIndex(), hostIndex);
    EXPECT_EQ(s->handshakeHash(), host.result->handshakeHash);
    EXPECT_EQ(s->core()->rtt().latest, 40 * ms);
    EXPECT_EQ(s->core()->counters().packetsReceived, 16u);
    // The core started and confirmed its keys with a packet at once.
    ASSERT_FALSE(lan->sent.empty());
    EXPECT_TRUE(testsupport::openSessionPacket(lan->sent.back().datagram, *host.result->receiveCipher).has_value());
    // Known paths: started ones, then the rest.
    EXPECT_EQ(s->core()->knownPaths(), (std::vector<std::shared_ptr<DatagramPath>>{lan, wan}));
}

TEST_F(ClientEngineTest, TheRTTSampleIsLeftOutOnceAFirstMessageWasSentTwice) {
    makeEngine({{lan, true}}, true);
    world.executor.advance(300 * ms); // one retransmission pass
    Host host = answer(lan->sent[0].datagram);
    deliver(host.reply, lan);
    ASSERT_NE(session(), nullptr);
    EXPECT_EQ(session()->core()->rtt().latest, 0u);
}

TEST_F(ClientEngineTest, XXCompletesWithTheHostNameAndRepeatsMessageThreeForARepeatedReply) {
    struct Row {
        Bytes payload;
        std::optional<std::string> name;
    };
    const std::vector<Row> rows{{Bytes{'S', 't', 'u'}, "Stu"}, {Bytes{}, std::nullopt}, {Bytes{0xe5, 0xb7}, std::nullopt}};
    for (const Row& row : rows) {
        outcomes.clear();
        auto path = world.path("p");
        makeEngine({{path, true}});
        Host host = answer(path->sent[0].datagram, row.payload);
        deliver(host.reply, path);
        ASSERT_NE(session(), nullptr);
        EXPECT_EQ(session()->remoteHostName(), row.name);
        EXPECT_FALSE(session()->core()->isPeerPaired());
        const auto third = PacketCodec::decodeHandshake(path->sent[1].datagram);
        EXPECT_EQ(third.messageIndex, 2);
        EXPECT_EQ(third.receiverIndex, hostIndex);
        (void)host.state->readMessage(third.noiseMessage);
        EXPECT_EQ(host.state->split().handshakeHash, session()->handshakeHash());
        ASSERT_TRUE(session()->core()->finalHandshake().has_value());
        EXPECT_EQ(session()->core()->finalHandshake()->bytes, path->sent[1].datagram);
        const std::size_t before = path->sent.size();
        deliver(host.reply, path);
        EXPECT_EQ(path->sent.back().datagram, path->sent[1].datagram);
        EXPECT_GT(path->sent.size(), before);
    }
}

TEST_F(ClientEngineTest, RepliesOfAnotherPatternOrIndexAreIgnored) {
    makeEngine({{lan, true}}, true);
    const Host wrongPattern = answer(lan->sent[0].datagram, {}, HandshakePattern::xx);
    deliver(wrongPattern.reply, lan);
    auto envelope = PacketCodec::decodeHandshake(answer(lan->sent[0].datagram).reply);
    envelope.receiverIndex += 1;
    deliver(PacketCodec::encodeHandshake(envelope), lan);
    EXPECT_TRUE(outcomes.empty());
    world.executor.advance(260 * ms);
    EXPECT_EQ(sendTimes(*lan).size(), 2u); // retransmission goes on
}

TEST_F(ClientEngineTest, HandshakeFailuresCarryTheirTexts) {
    // A reply that does not read.
    makeEngine({{lan, true}}, true);
    auto envelope = PacketCodec::decodeHandshake(answer(lan->sent[0].datagram).reply);
    envelope.noiseMessage.back() ^= 1;
    deliver(PacketCodec::encodeHandshake(envelope), lan);
    ASSERT_NE(error(), nullptr);
    EXPECT_EQ(*error(), TransportConnectError::handshakeFailed("decryptionFailed"));

    // A host that turns out to hold another key.
    outcomes.clear();
    makeEngine({{lan, true}}, true,
               std::make_shared<test::TamperingHandshakeFactory>(
                   world.clientFactory, test::TamperingHandshakeFactory::Tampering{false, Bytes(32, 0x44)}));
    deliver(answer(lan->sent.back().datagram).reply, lan);
    ASSERT_NE(error(), nullptr);
    EXPECT_EQ(*error(), TransportConnectError::handshakeFailed("host key mismatch"));
    EXPECT_EQ(engine->session(), nullptr);
}

TEST_F(ClientEngineTest, TheCompletionIsCalledExactlyOnce) {
    makeEngine({{lan, true}}, true);
    Host host = answer(lan->sent[0].datagram);
    world.executor.advance(3000 * ms);
    ASSERT_EQ(outcomes.size(), 1u);
    deliver(host.reply, lan); // late reply after timeout
    deliver(PacketCodec::encodeRetry(100), lan);
    onQueue([&] { engine->cancel(); });
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(*error(), TransportConnectError::timeout());

    outcomes.clear();
    makeEngine({{lan, true}}, true);
    host = answer(lan->sent.back().datagram);
    deliver(host.reply, lan);
    deliver(host.reply, lan);
    onQueue([&] { engine->cancel(); });
    world.executor.advance(3000 * ms);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_NE(session(), nullptr);
}

} // namespace
} // namespace druvel::transport
