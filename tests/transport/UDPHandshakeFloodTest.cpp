// The host's real UDP listener under handshake floods from loopback addresses.
//
// Bursts: strangers' XX first messages that never complete, and IK first messages with keys nobody
// paired, from one address (many ports) or from sixteen. Afterwards a paired phone (IK) and a new phone
// (XX) connect with the real connector from another loopback address at the same time: both must get
// their session on both sides.
//
// Streams: IK first messages with keys nobody paired, or 17-byte ones the host cannot read, 30 or 1,000
// a second, each from a port of 127.0.0.1 not used before, while a paired phone and then a new phone
// handshake from 127.0.0.1 themselves (driven by hand, so that every datagram they get is seen): the
// first answer each gets is its handshake reply, never the retry datagram, and both sessions reach
// the host.
//
// Each case prints how long (real time) the phones waited; nothing asserts on it.

#include "protocol/HandshakeEnvelope.h"
#include "protocol/ProtocolVersion.h"
#include "tests/support/LoopbackUDP.h"
#include "tests/support/SessionPackets.h"
#include "tests/transport/HandshakeTestSupport.h"
#include "tests/transport/UDPTestWorld.h"
#include "transport/FrameType.h"
#include "transport/HandshakeBudget.h"
#include "transport/PacketCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace druvel::transport {
namespace {

using testsupport::LoopbackSocket;
using testsupport::waitFor;
using Kind = HandshakeAdmission::Kind;
using test::Flood;
using test::floodFirstMessage;
using test::StreamCase;

// Each answer is waited for generously: the host answers every first message, but on busy cores (a
// sanitizer build beside other work) its queue can be held up for seconds.
constexpr auto answerBound = std::chrono::seconds(60);

// A listener on 127.0.0.1 that records the sessions it hands over.
struct ListeningHost {
    ListeningHost() {
        world.pairClient();
        listener = world.makeListener();
        listener->start(0, std::nullopt, [this](const std::shared_ptr<TransportSession>& session) {
            std::lock_guard guard(lock);
            sessions.push_back(session);
        });
        port = listener->waitUntilReady();
    }
    ~ListeningHost() { listener->stop(); }

    bool has(const Bytes& key) {
        std::lock_guard guard(lock);
        return std::any_of(sessions.begin(), sessions.end(), [&](const auto& session) {
            const auto remote = session->remoteStaticKey();
            return remote && remote->rawRepresentation == key;
        });
    }

    test::UDPWorld world;
    std::shared_ptr<UDPTransportListener> listener;
    std::uint16_t port = 0;
    std::mutex lock;
    std::vector<std::shared_ptr<TransportSession>> sessions;
};

struct BurstCase {
    const char* name;
    Flood flood;
    std::size_t count;
    std::size_t addresses; // 127.0.0.2 onwards
    std::size_t portsPerAddress;
};

class UDPHandshakeFloodTest : public ::testing::TestWithParam<BurstCase> {};

TEST_P(UDPHandshakeFloodTest, APairedPhoneAndANewPhoneConnectRightAfterTheFlood) {
    const BurstCase& c = GetParam();
    ListeningHost host;
    test::UDPWorld& world = host.world;

    // The flood: one exchange at a time, so that the listener's socket buffer loses none of it. Every
    // first message gets an answer (a reply, and a refusal packet for IK, or the retry datagram) unless
    // the host's retry budget is spent, which the engine counts.
    const auto withheld = [&] { return world.onHostQueue([&] { return host.listener->engine()->withheldRetryCount(); }); };
    std::vector<std::unique_ptr<LoopbackSocket>> sockets;
    for (std::size_t a = 0; a < c.addresses; ++a) {
        for (std::size_t p = 0; p < c.portsPerAddress; ++p) {
            sockets.push_back(std::make_unique<LoopbackSocket>("127.0.0." + std::to_string(2 + a)));
        }
    }
    std::size_t answered = 0;
    std::size_t retries = 0;
    std::size_t unanswered = 0;
    const auto floodStarted = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < c.count; ++i) {
        LoopbackSocket& socket = *sockets[i % sockets.size()];
        const std::uint64_t withheldBefore = withheld();
        socket.sendTo("127.0.0.1", host.port,
                      floodFirstMessage(c.flood, static_cast<std::uint32_t>(1'000'000 + i), world.hostKey.publicKey()));
        std::optional<LoopbackSocket::Datagram> answer;
        const auto deadline = std::chrono::steady_clock::now() + answerBound;
        while (!answer && std::chrono::steady_clock::now() < deadline) {
            answer = socket.receive(std::chrono::milliseconds(5));
            if (!answer && withheld() > withheldBefore) {
                break;
            }
        }
        if (!answer) {
            ASSERT_GT(withheld(), withheldBefore) << "no answer to flood datagram " << i;
            unanswered += 1;
        } else if (answer->bytes.at(0) == rawValue(PacketKind::handshake)) {
            answered += 1;
            if (c.flood == Flood::unknownKeysIK) {
                ASSERT_TRUE(socket.receive(answerBound)); // the refusal packet
            }
        } else {
            retries += 1;
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - floodStarted;
    // No port sends more than its window's 20 in a second, so what holds the flood back is the work
    // budget: XX from strangers answered within the address's share, young ones beyond the few places
    // an address keeps included; IK from keys nobody paired refused within the refusal budget; every
    // other one sent the retry datagram within the host's retry budget, and nothing beyond it.
    const HandshakeAdmission::Budgets budgets;
    if (c.flood == Flood::strangersXX) {
        EXPECT_EQ(answered, c.count);
    } else {
        EXPECT_GE(answered, 1u);
        EXPECT_LE(static_cast<double>(answered), budgets.refusalsPerSecond * (took.count() + 1) + HandshakeBudget::minimumBurst);
    }
    EXPECT_LE(static_cast<double>(retries), budgets.retriesPerSecond * (took.count() + 1));
    EXPECT_EQ(answered + retries + unanswered, c.count);

    // The phones: both from 127.0.0.1, at the same time.
    const auto started = std::chrono::steady_clock::now();
    auto connectFrom = [&](const security::StaticKeyPair& key, std::optional<protocol::StaticPublicKey> hostKey) {
        auto connector = std::make_shared<UDPTransportConnector>(std::make_shared<security::NoiseHandshakeFactory>(key),
                                                                 world.messageCodec, world.metadataCodec,
                                                                 TransportConfiguration{},
                                                                 NetworkServiceClass::interactiveVideo, nullptr);
        auto outcome = std::make_shared<std::promise<std::pair<TransportConnector::Outcome, double>>>();
        connector->connectSession({protocol::HostEndpoint::hostPort("127.0.0.1", host.port)}, std::move(hostKey),
                                  [outcome, started](TransportConnector::Outcome result) {
                                      const std::chrono::duration<double, std::milli> waited =
                                          std::chrono::steady_clock::now() - started;
                                      outcome->set_value({std::move(result), waited.count()});
                                  });
        return std::pair{connector, outcome->get_future()};
    };
    const security::StaticKeyPair newKey = security::StaticKeyPair::generate();
    auto [pairedConnector, pairedFuture] = connectFrom(world.clientKey, protocol::StaticPublicKey{world.hostKey.publicKey()});
    auto [newConnector, newFuture] = connectFrom(newKey, std::nullopt);
    auto paired = pairedFuture.get();
    auto fresh = newFuture.get();
    std::printf("[udp flood] %-36s answered %zu, retry %zu, nothing %zu of %zu; paired phone: %.1f ms, new phone: %.1f ms\n", c.name, answered,
                retries, unanswered, c.count, paired.second, fresh.second);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<TransportSession>>(paired.first)) << "paired phone locked out";
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<TransportSession>>(fresh.first)) << "new phone locked out";
    // The host confirms an IK session with the phone's first packet.
    std::get<std::shared_ptr<TransportSession>>(paired.first)->send(protocol::SessionMessage{protocol::Ping{1, {}}});
    EXPECT_TRUE(waitFor([&] { return host.has(world.clientKey.publicKey()) && host.has(newKey.publicKey()); }));

    world.onHostQueue([&] {
        const TransportHostEngine& engine = *host.listener->engine();
        EXPECT_LE(engine.pendingCount(), engine.admission().pendingXXCap());
        EXPECT_LE(engine.cachedRefusalCount(), TransportHostEngine::maxCachedRefusals);
        EXPECT_LE(engine.admission().rateEndpointCount(), HandshakeAdmission::maxRateEndpoints);
        if (c.flood == Flood::strangersXX && c.addresses == 1) {
            // Sixteen young handshakes of one address, all answered within the budgets: none gave way.
            EXPECT_EQ(engine.admission().heldCount(Kind::pendingXX, "127.0.0.2"), c.count);
        }
        return true;
    });
    std::get<std::shared_ptr<TransportSession>>(paired.first)->close(protocol::GoodbyeReason::normal);
    std::get<std::shared_ptr<TransportSession>>(fresh.first)->close(protocol::GoodbyeReason::normal);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, UDPHandshakeFloodTest,
    ::testing::Values(BurstCase{"16 XX from 16 ports of one address", Flood::strangersXX, 16, 1, 16},
                      BurstCase{"16 XX from 16 addresses", Flood::strangersXX, 16, 16, 1},
                      BurstCase{"4200 IK from 256 ports of one address", Flood::unknownKeysIK, 4200, 1, 256},
                      BurstCase{"4200 IK from 16 ports of 16 addresses", Flood::unknownKeysIK, 4200, 16, 16}),
    [](const ::testing::TestParamInfo<BurstCase>& info) { return test::caseName(info.param.name); });

// Sends first messages to the host at a fixed rate from 127.0.0.1, each from a socket of its own
// (the last few are kept open to take their answers), until stopped or out of datagrams.
class Stream {
public:
    Stream(std::uint16_t hostPort, std::vector<Bytes> datagrams, std::size_t perSecond)
        : thread_([this, hostPort, datagrams = std::move(datagrams), perSecond] {
              const auto interval = std::chrono::microseconds(1'000'000 / perSecond);
              auto next = std::chrono::steady_clock::now();
              std::deque<LoopbackSocket> open;
              for (const Bytes& datagram : datagrams) {
                  if (stop_) {
                      break;
                  }
                  std::this_thread::sleep_until(next);
                  next += interval;
                  if (open.size() == 64) {
                      open.pop_front();
                  }
                  open.emplace_back("127.0.0.1").sendTo("127.0.0.1", hostPort, datagram);
                  sent_ += 1;
              }
          }) {}
    ~Stream() { stop(); }

    void stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::size_t sent() const { return sent_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;
};

// One handshake driven by hand from its own socket on 127.0.0.1: the first answer it got, and how long
// after sending its first message the host handed its session over.
struct PhoneHandshake {
    std::optional<Bytes> firstAnswer;
    std::optional<double> waited; // milliseconds
};

PhoneHandshake handshakeByHand(ListeningHost& host, protocol::HandshakePattern pattern, const security::StaticKeyPair& key,
                               std::uint32_t senderIndex) {
    PhoneHandshake outcome;
    LoopbackSocket phone("127.0.0.1");
    const security::NoiseHandshakeFactory factory(key);
    auto first = test::writeFirstMessage(pattern, senderIndex, host.world.hostKey.publicKey(), factory);
    const auto started = std::chrono::steady_clock::now();
    phone.sendTo("127.0.0.1", host.port, first.datagram);
    const auto answer = phone.receive(answerBound);
    if (!answer) {
        return outcome;
    }
    outcome.firstAnswer = answer->bytes;
    if (answer->bytes.at(0) != rawValue(PacketKind::handshake)) {
        return outcome;
    }
    const protocol::HandshakeEnvelope reply = PacketCodec::decodeHandshake(answer->bytes);
    (void)first.state->readMessage(reply.noiseMessage);
    if (pattern == protocol::HandshakePattern::xx) {
        phone.sendTo("127.0.0.1", host.port,
                     PacketCodec::encodeHandshake({protocol::ProtocolVersion::current(), pattern, 2, senderIndex,
                                                   reply.senderIndex, first.state->writeMessage({})}));
    } else {
        // IK: the host hands the session over once a packet sealed with the session's keys arrives.
        const protocol::HandshakeResult keys = first.state->split();
        phone.sendTo("127.0.0.1", host.port,
                     testsupport::sealSessionPacket(Bytes{rawValue(FrameType::keepalive)}, 0, reply.senderIndex, *keys.sendCipher));
    }
    if (waitFor([&] { return host.has(key.publicKey()); }, std::chrono::duration_cast<std::chrono::milliseconds>(answerBound))) {
        outcome.waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    }
    return outcome;
}

class UDPHandshakeStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(UDPHandshakeStreamTest, FromOtherPortsOfThePhonesAddressGetsNoPhoneTheRetryDatagram) {
    const StreamCase& c = GetParam();
    ListeningHost host;
    // At most four seconds of it; it is stopped as soon as both phones are in.
    std::vector<Bytes> datagrams;
    for (std::size_t i = 0; i < c.perSecond * 4; ++i) {
        datagrams.push_back(floodFirstMessage(c.flood, static_cast<std::uint32_t>(1'000'000 + i), host.world.hostKey.publicKey()));
    }
    Stream stream(host.port, std::move(datagrams), c.perSecond);
    // A second and a half of it alone: keyed by address, the window of 127.0.0.1 would be full.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    const PhoneHandshake paired = handshakeByHand(host, protocol::HandshakePattern::ik, host.world.clientKey, 7);
    const security::StaticKeyPair newKey = security::StaticKeyPair::generate();
    const PhoneHandshake fresh = handshakeByHand(host, protocol::HandshakePattern::xx, newKey, 8);
    const std::size_t sentBeforeBoth = stream.sent();
    stream.stop();
    std::printf("[udp stream] %-26s (%zu sent) paired phone: %.1f ms, new phone: %.1f ms\n", c.name, sentBeforeBoth,
                paired.waited.value_or(-1), fresh.waited.value_or(-1));

    ASSERT_TRUE(paired.firstAnswer) << "the paired phone got no answer";
    EXPECT_EQ(paired.firstAnswer->at(0), rawValue(PacketKind::handshake)) << "the paired phone got the retry datagram";
    EXPECT_TRUE(paired.waited) << "the paired phone's session never reached the host";
    ASSERT_TRUE(fresh.firstAnswer) << "the new phone got no answer";
    EXPECT_EQ(fresh.firstAnswer->at(0), rawValue(PacketKind::handshake)) << "the new phone got the retry datagram";
    EXPECT_TRUE(fresh.waited) << "the new phone's session never reached the host";
    EXPECT_GE(sentBeforeBoth, c.perSecond); // the stream was running all along

    host.world.onHostQueue([&] {
        const TransportHostEngine& engine = *host.listener->engine();
        EXPECT_LE(engine.admission().rateEndpointCount(), HandshakeAdmission::maxRateEndpoints);
        EXPECT_LE(engine.cachedRefusalCount(), TransportHostEngine::maxCachedRefusals);
        return true;
    });
}

INSTANTIATE_TEST_SUITE_P(Streams, UDPHandshakeStreamTest, ::testing::ValuesIn(test::streamCases()),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return test::caseName(info.param.name); });

} // namespace
} // namespace druvel::transport
