// Two session cores over lossy links in virtual time: every reliable message arrives exactly once and
// in order whatever the loss, pointer positions never go backwards, the reported loss rate follows
// the link's, and blackouts of different lengths lead to no recovery, a recovery, or a timeout.

#include "protocol/ClipboardMessages.h"
#include "protocol/ControlMessages.h"
#include "protocol/InputMessages.h"
#include "tests/support/SimulatedNetwork.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace druvel::transport {
namespace {

using protocol::ChannelID;
using testsupport::SimulatedNetwork;

constexpr std::uint64_t ms = 1000;
constexpr int messagesPerChannel = 1000;

protocol::SessionMessage controlMessage(int i) {
    return protocol::Goodbye{protocol::GoodbyeReason::normal, std::to_string(i)};
}
protocol::SessionMessage inputMessage(int i) {
    protocol::KeyEvent key;
    key.sequence.rawValue = static_cast<std::uint32_t>(i);
    return protocol::InputEvent{key};
}
protocol::SessionMessage clipboardMessage(int i) {
    protocol::ClipboardChunk chunk;
    chunk.index = static_cast<std::uint32_t>(i);
    chunk.data = Bytes(static_cast<std::size_t>(100 + (i * 37) % 3000), static_cast<std::uint8_t>(i));
    return chunk;
}
protocol::SessionMessage pointerMessage(int i) {
    protocol::PointerMotion motion;
    motion.location = protocol::DisplayPoint{static_cast<double>(i), 0};
    return protocol::InputEvent{motion};
}

// What one side received, by kind, in delivery order.
struct Received {
    std::vector<int> control;
    std::vector<int> input;
    std::vector<int> clipboard;
    std::vector<double> pointer;
};

Received sortReceived(const std::vector<protocol::SessionMessage>& messages) {
    Received r;
    for (const auto& message : messages) {
        if (const auto* goodbye = std::get_if<protocol::Goodbye>(&message)) {
            r.control.push_back(std::stoi(goodbye->detail.value_or("-1")));
        } else if (const auto* chunk = std::get_if<protocol::ClipboardChunk>(&message)) {
            r.clipboard.push_back(static_cast<int>(chunk->index));
        } else if (const auto* input = std::get_if<protocol::InputEvent>(&message)) {
            if (const auto* key = std::get_if<protocol::KeyEvent>(input)) {
                r.input.push_back(static_cast<int>(key->sequence.rawValue));
            } else if (const auto* motion = std::get_if<protocol::PointerMotion>(input)) {
                r.pointer.push_back(motion->location.x);
            }
        }
    }
    return r;
}

std::vector<int> zeroTo(int count) {
    std::vector<int> values(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        values[static_cast<std::size_t>(i)] = i;
    }
    return values;
}

struct LossCase {
    const char* name;
    double lossRate;
    double burstRate;
    double meanBurstLength;
    // How far the reported loss rate may stray from the link's. At 20 % loss it reads about 0.02 high
    // because packets that did arrive are declared lost by their deadline. On this jitter-free link
    // the RTT variance decays to 0, so the deadline is the smoothed RTT plus the 5 ms allowed for a
    // delayed acknowledgement. When the one acknowledgement the peer sent on receipt is lost, the next
    // one leaves with the peer's next packets, 5 ms later at this send rhythm, and arrives exactly at
    // the deadline, where the loss timer runs first (0.5 ms later at a 5.5 ms rhythm: the same excess).
    // Measured in the reading windows: 1.5 to 2.1 % of tracked packets at 20 % loss, 0.1 to 0.2 % at
    // 1 %, 0.3 to 0.4 % at 5 %. The 48-byte limit on acknowledgements in front of data plays no part:
    // the first acknowledgement sent after each such packet arrived still covered it.
    double tolerance = 0.02;
};

class LossMatrix : public ::testing::TestWithParam<LossCase> {};

TEST_P(LossMatrix, ReliableChannelsDeliverEverythingOnceAndInOrder) {
    const LossCase& c = GetParam();
    SimulatedNetwork::Options options;
    for (LinkProfile* profile : {&options.toResponder, &options.toInitiator}) {
        profile->delay = 20 * ms;
        profile->lossRate = c.lossRate;
        profile->burstRate = c.burstRate;
        profile->meanBurstLength = c.meanBurstLength;
    }
    options.seed = 0xC0FFEE;
    SimulatedNetwork network(options);
    network.start();

    protocol::BinaryMessageCodec codec;
    const auto send = [&](SimulatedNetwork::Side& side, const protocol::SessionMessage& message) {
        network.onQueue(side, [&] { side.core->send(codec.encode(message), protocol::channel(message)); });
    };
    // Loss-rate readings while traffic flows (after the first second's window has filled).
    std::vector<double> initiatorLoss;
    std::vector<double> responderLoss;
    for (int i = 0; i < messagesPerChannel; ++i) {
        for (auto* side : {&network.initiator, &network.responder}) {
            send(*side, controlMessage(i));
            send(*side, inputMessage(i));
            send(*side, clipboardMessage(i));
            send(*side, pointerMessage(i));
        }
        network.run(5 * ms);
        if (i >= 200 && i % 20 == 0) {
            network.onQueue(network.initiator,
                            [&] { initiatorLoss.push_back(network.initiator.core->lossRate(network.now())); });
            network.onQueue(network.responder,
                            [&] { responderLoss.push_back(network.responder.core->lossRate(network.now())); });
        }
    }
    network.run(20'000 * ms);

    for (auto* side : {&network.initiator, &network.responder}) {
        SCOPED_TRACE(side == &network.initiator ? "at the initiator" : "at the responder");
        EXPECT_TRUE(side->core->life().is<SessionCore::Life::Established>());
        const Received received = sortReceived(side->sink->messages);
        EXPECT_EQ(received.control, zeroTo(messagesPerChannel));
        EXPECT_EQ(received.input, zeroTo(messagesPerChannel));
        EXPECT_EQ(received.clipboard, zeroTo(messagesPerChannel));
        ASSERT_FALSE(received.pointer.empty());
        for (std::size_t i = 1; i < received.pointer.size(); ++i) {
            EXPECT_GT(received.pointer[i], received.pointer[i - 1]);
        }
    }

    // The loss rate each side reports follows what its outgoing link actually lost.
    const auto linkLoss = [](const LossyLink& link) {
        const auto& counters = link.counters();
        return static_cast<double>(counters.lost + counters.lostInBursts) / static_cast<double>(counters.sent);
    };
    const auto mean = [](const std::vector<double>& values) {
        double sum = 0;
        for (const double v : values) {
            sum += v;
        }
        return sum / static_cast<double>(values.size());
    };
    EXPECT_NEAR(mean(initiatorLoss), linkLoss(network.toResponder), c.tolerance);
    EXPECT_NEAR(mean(responderLoss), linkLoss(network.toInitiator), c.tolerance);
    if (c.burstRate == 0) {
        EXPECT_NEAR(mean(initiatorLoss), c.lossRate, c.tolerance + 0.01);
    }
    const auto stats = network.initiator.sink->stats.back();
    EXPECT_EQ(stats.stats.retransmissions,
              stats.diagnostics.reliableRetransmissions + stats.diagnostics.videoRepairFragmentsSent);
}

INSTANTIATE_TEST_SUITE_P(Profiles, LossMatrix,
                         ::testing::Values(LossCase{"bernoulli1", 0.01, 0, 1}, LossCase{"bernoulli5", 0.05, 0, 1},
                                           LossCase{"bernoulli20", 0.20, 0, 1, 0.035},
                                           LossCase{"bursts10", 0, 0.005, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BlackoutCase {
    std::uint64_t length;
    bool recovers; // went through recovery
    bool closes; // ended with a timeout
};

class Blackout : public ::testing::TestWithParam<BlackoutCase> {};

TEST_P(Blackout, DecidesBetweenNothingRecoveryAndTimeout) {
    const BlackoutCase& c = GetParam();
    SimulatedNetwork::Options options;
    options.toResponder.delay = 20 * ms;
    options.toInitiator.delay = 20 * ms;
    const std::uint64_t from = testsupport::ManualExecutor::defaultStart + 1'000 * ms;
    options.toResponder.blackouts = {LinkBlackout{from, from + c.length}};
    options.toInitiator.blackouts = {LinkBlackout{from, from + c.length}};
    SimulatedNetwork network(options);
    network.start();
    protocol::BinaryMessageCodec codec;
    // Pointer traffic throughout, as a user keeps moving.
    for (int i = 0; i < 5'000; ++i) {
        network.onQueue(network.initiator, [&] {
            network.initiator.core->send(codec.encode(pointerMessage(i)), ChannelID::pointerMotion);
        });
        network.run(10 * ms);
    }
    for (auto* side : {&network.initiator, &network.responder}) {
        SCOPED_TRACE(side == &network.initiator ? "initiator" : "responder");
        const auto& states = side->sink->states;
        const bool recovered = std::find(states.begin(), states.end(), TransportState::recovering(1)) != states.end();
        EXPECT_EQ(recovered, c.recovers);
        if (c.closes) {
            EXPECT_EQ(states.back(), TransportState::closed(TransportCloseReason::timeout()));
        } else {
            EXPECT_EQ(states.back(), TransportState::established(true));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, Blackout,
                         ::testing::Values(BlackoutCase{2'000 * ms, false, false}, BlackoutCase{5'000 * ms, true, false},
                                           BlackoutCase{40'000 * ms, true, true}));

} // namespace
} // namespace druvel::transport
