// Liveness of two session cores joined in simulation: keepalives, recovery and its timeout, the
// unpaired-session timeout, repeats of the last handshake message and the close sequence, all in
// virtual time with the default timings.

#include "tests/support/SessionPackets.h"
#include "tests/support/SimulatedNetwork.h"
#include "transport/PacketFrame.h"
#include "transport/SessionCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace druvel::transport {
namespace {

using protocol::GoodbyeReason;
using testsupport::OpenedPacket;
using testsupport::SimulatedNetwork;

constexpr std::uint64_t ms = 1000;
constexpr std::uint64_t forever = std::numeric_limits<std::uint64_t>::max();

template <typename Frame>
bool holds(const OpenedPacket& packet) {
    return std::any_of(packet.frames.begin(), packet.frames.end(),
                       [](const PacketFrame& f) { return std::holds_alternative<Frame>(f); });
}

struct SentPacketAt {
    std::uint64_t time = 0;
    OpenedPacket packet;
    bool flushTracked = false;
};

std::vector<SentPacketAt> sentPackets(const SimulatedNetwork::Side& side, std::uint64_t from = 0) {
    std::vector<SentPacketAt> packets;
    for (const auto& sent : side.path->sent) {
        if (sent.time < from) {
            continue;
        }
        if (auto packet = testsupport::openSessionPacket(sent.datagram, *side.peerReceiveCipher)) {
            packets.push_back(SentPacketAt{sent.time, std::move(*packet), sent.flushTracked});
        }
    }
    return packets;
}

// Offsets from `origin` of the packets that hold a frame of that kind.
template <typename Frame>
std::vector<std::uint64_t> offsetsOf(const SimulatedNetwork::Side& side, std::uint64_t origin, std::uint64_t from = 0) {
    std::vector<std::uint64_t> offsets;
    for (const auto& sent : sentPackets(side, from)) {
        if (holds<Frame>(sent.packet)) {
            offsets.push_back(sent.time - origin);
        }
    }
    return offsets;
}

std::uint64_t timeOfState(const SimulatedNetwork::Side& side, const TransportState& state) {
    for (std::size_t i = 0; i < side.sink->states.size(); ++i) {
        if (side.sink->states[i] == state) {
            return side.sink->stateTimes[i];
        }
    }
    return forever;
}

SimulatedNetwork::Options quietLinks() {
    SimulatedNetwork::Options options;
    options.toResponder.delay = 20 * ms;
    options.toInitiator.delay = 20 * ms;
    return options;
}

TEST(SessionLifecycle, IdleSessionsSendAKeepaliveEvery250Milliseconds) {
    SimulatedNetwork network(quietLinks());
    const std::uint64_t start = network.now();
    network.start();
    network.run(2'000 * ms);

    for (const auto* side : {&network.initiator, &network.responder}) {
        const auto offsets = offsetsOf<KeepaliveFrame>(*side, start);
        ASSERT_EQ(offsets.size(), 9u); // 0, 250, ... 2000 ms
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            EXPECT_EQ(offsets[i], i * 250 * ms);
        }
        EXPECT_TRUE(side->core->life().is<SessionCore::Life::Established>());
    }
    EXPECT_EQ(network.initiator.sink->states, std::vector{TransportState::established(true)});
}

TEST(SessionLifecycle, SilentPeerLeadsToRecoveryAndThenTimeoutWithoutCloseFrame) {
    auto options = quietLinks();
    const std::uint64_t cut = testsupport::ManualExecutor::defaultStart + 1'000 * ms;
    options.toResponder.blackouts = {LinkBlackout{cut, forever}};
    options.toInitiator.blackouts = {LinkBlackout{cut, forever}};
    SimulatedNetwork network(options);
    network.start();
    network.run(40'000 * ms);

    const auto& responder = network.responder;
    // The last packet the responder authenticated left the initiator before the cut.
    std::uint64_t lastSent = 0;
    for (const auto& sent : network.initiator.path->sent) {
        if (sent.time < cut) {
            lastSent = sent.time;
        }
    }
    const std::uint64_t lastReceived = lastSent + 20 * ms;
    const std::uint64_t recoveryStart = lastReceived + 3'000 * ms;

    EXPECT_EQ(timeOfState(responder, TransportState::recovering(1)), recoveryStart);
    // Recovery keepalives at 0, 250, 750, 1750 ms and then every second.
    const auto probes = offsetsOf<KeepaliveFrame>(responder, recoveryStart, recoveryStart);
    ASSERT_GE(probes.size(), 6u);
    const std::vector<std::uint64_t> expected{0, 250 * ms, 750 * ms, 1'750 * ms, 2'750 * ms, 3'750 * ms};
    EXPECT_EQ(std::vector(probes.begin(), probes.begin() + 6), expected);
    // The second keepalive reports attempt 2, the next one 3.
    EXPECT_EQ(timeOfState(responder, TransportState::recovering(2)), recoveryStart + 250 * ms);
    EXPECT_EQ(timeOfState(responder, TransportState::recovering(3)), recoveryStart + 750 * ms);

    const auto closed = TransportState::closed(TransportCloseReason::timeout());
    EXPECT_EQ(timeOfState(responder, closed), recoveryStart + 30'000 * ms);
    EXPECT_EQ(responder.sink->states.back(), closed);
    for (const auto& sent : sentPackets(responder)) {
        EXPECT_FALSE(holds<CloseFrame>(sent.packet));
    }
    EXPECT_TRUE(sentPackets(responder, recoveryStart + 30'000 * ms + 1).empty());
    // Recovery keepalives are packets, not path probes.
    const TransportDiagnostics diagnostics = responder.core->diagnosticsSnapshot();
    EXPECT_EQ(diagnostics.pathProbes, 0u);
}

TEST(SessionLifecycle, APacketDuringRecoveryEndsItAtOnce) {
    auto options = quietLinks();
    const std::uint64_t start = testsupport::ManualExecutor::defaultStart;
    options.toResponder.blackouts = {LinkBlackout{start + 500 * ms, start + 5'000 * ms}};
    SimulatedNetwork network(options);
    network.start();
    network.run(4'000 * ms);
    ASSERT_TRUE(network.responder.core->life().is<SessionCore::Life::Recovering>());
    // Pairing during recovery is remembered but reported only when the session is back.
    network.onQueue(network.responder, [&] { network.responder.core->markPeerPaired(); });
    EXPECT_EQ(network.responder.sink->states.back(), TransportState::recovering(2));
    network.run(2'000 * ms);
    EXPECT_TRUE(network.responder.core->life().is<SessionCore::Life::Established>());
    EXPECT_EQ(network.responder.sink->states.back(), TransportState::established(true));
}

struct UnpairedCase {
    std::uint64_t timeout;
    bool closes;
};

class UnpairedResponder : public ::testing::TestWithParam<UnpairedCase> {};

TEST_P(UnpairedResponder, IsClosedWithPairingFailedAtItsTimeoutEvenWhileTrafficFlows) {
    auto options = quietLinks();
    options.peerPaired = false;
    options.configuration.unpairedSessionTimeout = GetParam().timeout;
    SimulatedNetwork network(options);
    const std::uint64_t start = network.now();
    network.start();
    // Traffic the whole time: a ping every 100 ms from the initiator.
    for (int i = 0; i < 1'300; ++i) {
        network.onQueue(network.initiator, [&] {
            network.initiator.core->send(protocol::BinaryMessageCodec{}.encode(protocol::Ping{}),
                                         protocol::ChannelID::telemetry);
        });
        network.run(100 * ms);
    }
    const auto closed = TransportState::closed(TransportCloseReason::local(GoodbyeReason::pairingFailed));
    if (GetParam().closes) {
        EXPECT_EQ(timeOfState(network.responder, closed), start + GetParam().timeout);
        EXPECT_EQ(network.initiator.sink->states.back(),
                  TransportState::closed(TransportCloseReason::remote(GoodbyeReason::pairingFailed)));
    } else {
        EXPECT_EQ(timeOfState(network.responder, closed), forever);
        EXPECT_TRUE(network.responder.core->life().is<SessionCore::Life::Established>());
    }
}

INSTANTIATE_TEST_SUITE_P(Timeouts, UnpairedResponder,
                         ::testing::Values(UnpairedCase{60'000 * ms, true}, UnpairedCase{125'000 * ms, true},
                                           UnpairedCase{0, false}));

struct HandshakeRepeatCase {
    std::uint64_t returnDelay; // responder -> initiator one-way delay
    std::size_t repeats;
};

class FinalHandshakeRepeat : public ::testing::TestWithParam<HandshakeRepeatCase> {};

TEST_P(FinalHandshakeRepeat, StopsAtTheFirstAuthenticatedPacketAndAfterEightRepeats) {
    auto options = quietLinks();
    options.toInitiator.delay = GetParam().returnDelay;
    const Bytes message{1, 0xAA, 0xBB, 0xCC};
    options.finalHandshakeMessage = message;
    SimulatedNetwork network(options);
    const std::uint64_t start = network.now();
    network.start();
    network.run(5'000 * ms);

    std::vector<std::uint64_t> repeats;
    for (const auto& sent : network.initiator.path->sent) {
        if (sent.datagram == message) {
            repeats.push_back(sent.time - start);
        }
    }
    ASSERT_EQ(repeats.size(), GetParam().repeats);
    for (std::size_t i = 0; i < repeats.size(); ++i) {
        EXPECT_EQ(repeats[i], (i + 1) * 250 * ms);
    }
    EXPECT_EQ(network.responder.handshakeDatagramsReceived, GetParam().repeats);
}

INSTANTIATE_TEST_SUITE_P(ReturnDelays, FinalHandshakeRepeat,
                         ::testing::Values(HandshakeRepeatCase{20 * ms, 0}, HandshakeRepeatCase{300 * ms, 1},
                                           HandshakeRepeatCase{1'100 * ms, 4},
                                           HandshakeRepeatCase{60'000 * ms, 8}));

TEST(SessionLifecycle, LocalCloseSendsTwoClosePacketsThenSilence) {
    SimulatedNetwork network(quietLinks());
    network.start();
    network.run(990 * ms); // between two keepalives
    const std::uint64_t closeTime = network.now();
    network.onQueue(network.initiator, [&] { network.initiator.core->close(GoodbyeReason::normal); });
    // A second close does nothing.
    network.onQueue(network.initiator, [&] { network.initiator.core->close(GoodbyeReason::hostShuttingDown); });
    network.run(10'000 * ms);

    const auto afterClose = sentPackets(network.initiator, closeTime);
    ASSERT_EQ(afterClose.size(), 2u);
    for (const auto& sent : afterClose) {
        EXPECT_TRUE(holds<CloseFrame>(sent.packet));
        EXPECT_TRUE(sent.flushTracked);
        EXPECT_EQ(sent.time, closeTime);
    }
    EXPECT_EQ(afterClose[1].packet.packetNumber, afterClose[0].packet.packetNumber + 1);
    EXPECT_EQ(network.initiator.sink->states,
              (std::vector{TransportState::established(true),
                           TransportState::closed(TransportCloseReason::local(GoodbyeReason::normal))}));

    // The peer ends its session on the first close packet and answers nothing.
    const std::uint64_t arrival = closeTime + 20 * ms;
    EXPECT_EQ(timeOfState(network.responder, TransportState::closed(TransportCloseReason::remote(GoodbyeReason::normal))),
              arrival);
    EXPECT_TRUE(sentPackets(network.responder, arrival).empty());
    EXPECT_EQ(network.responder.sink->states.size(), 2u);
}

TEST(SessionLifecycle, OperationsOnAClosedSessionDoNothing) {
    SimulatedNetwork network(quietLinks());
    network.start();
    network.onQueue(network.responder, [&] { network.responder.core->close(GoodbyeReason::normal); });
    const std::size_t sent = network.responder.path->sent.size();
    const std::size_t reports = network.responder.sink->states.size();
    network.onQueue(network.responder, [&] {
        auto& core = *network.responder.core;
        core.markPeerPaired();
        core.handleNetworkChange();
        core.send(Bytes{1, 2, 3}, protocol::ChannelID::telemetry);
        core.tick();
    });
    network.run(1'000 * ms);
    EXPECT_EQ(network.responder.path->sent.size(), sent);
    EXPECT_EQ(network.responder.sink->states.size(), reports);
    EXPECT_EQ(network.responder.core->counters().networkChanges, 0u);
}

TEST(SessionLifecycle, NetworkChangeProbesAtTheBackoffAndCountsEachProbe) {
    SimulatedNetwork network(quietLinks());
    network.start();
    network.run(100 * ms);
    int refreshes = 0;
    network.onQueue(network.responder, [&] {
        network.responder.core->setRefreshPaths([&](const std::shared_ptr<DatagramPath>&, bool recovering) {
            EXPECT_FALSE(recovering);
            refreshes += 1;
        });
    });
    const std::uint64_t changeTime = network.now();
    const TransportDiagnostics before = network.responder.core->diagnosticsSnapshot();
    network.onQueue(network.responder, [&] { network.responder.core->handleNetworkChange(); });
    network.run(2'000 * ms);

    EXPECT_EQ(refreshes, 1);
    const TransportDiagnostics after = network.responder.core->diagnosticsSnapshot();
    EXPECT_EQ(after.networkChanges, 1u);
    EXPECT_EQ(after.pathProbes, 5u);
    EXPECT_GE(after.packetsSent - before.packetsSent, 5u);
    // Probes go out at 0, 100, 300, 700 and 1500 ms; keepalives at the usual 250 ms spacing are
    // pushed back by them.
    const auto keepalives = offsetsOf<KeepaliveFrame>(network.responder, changeTime, changeTime);
    for (const std::uint64_t probe : {0 * ms, 100 * ms, 300 * ms, 700 * ms, 1'500 * ms}) {
        EXPECT_NE(std::find(keepalives.begin(), keepalives.end(), probe), keepalives.end()) << probe;
    }
}

TEST(SessionLifecycle, NetworkChangeWithoutProbingOnlyCountsAndRefreshes) {
    auto options = quietLinks();
    options.configuration.pathProbeCount = 0;
    SimulatedNetwork network(options);
    network.start();
    network.run(100 * ms);
    int refreshes = 0;
    network.onQueue(network.initiator, [&] {
        network.initiator.core->setRefreshPaths([&](const std::shared_ptr<DatagramPath>&, bool) { refreshes += 1; });
        network.initiator.core->handleNetworkChange();
    });
    network.run(1'000 * ms);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(network.initiator.core->counters().networkChanges, 1u);
    EXPECT_EQ(network.initiator.core->counters().pathProbes, 0u);
}

TEST(SessionLifecycle, OnlyTheInitiatorProbesAfterSilenceAndOncePerSilence) {
    auto options = quietLinks();
    const std::uint64_t start = testsupport::ManualExecutor::defaultStart;
    // 1.2 s of silence both ways: long enough for a silence probe (600 ms), short of recovery.
    options.toResponder.blackouts = {LinkBlackout{start + 500 * ms, start + 1'700 * ms}};
    options.toInitiator.blackouts = {LinkBlackout{start + 500 * ms, start + 1'700 * ms}};
    SimulatedNetwork network(options);
    network.start();
    network.run(5'000 * ms);
    EXPECT_EQ(network.initiator.core->counters().pathProbes, 5u);
    EXPECT_EQ(network.responder.core->counters().pathProbes, 0u);
    EXPECT_TRUE(network.initiator.core->life().is<SessionCore::Life::Established>());
}

} // namespace
} // namespace druvel::transport
