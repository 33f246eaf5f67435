// What a session core puts into its packets: the fixed frame order of urgent traffic, the size limits
// and queues of outgoing messages, pacing of video, spacing of clipboard traffic and packet numbering.

#include "tests/transport/SessionCoreTestSupport.h"

#include "protocol/ClipboardMessages.h"
#include "protocol/ControlMessages.h"
#include "protocol/CursorMessages.h"
#include "protocol/InputMessages.h"
#include "security/NoiseError.h"
#include "tests/support/VideoTestFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace druvel::transport {
namespace {

using protocol::ChannelID;
using test::CoreHarness;

constexpr std::uint64_t ms = 1000;

// A configuration in which nothing happens by itself for a long while.
TransportConfiguration quietConfiguration() {
    TransportConfiguration configuration;
    configuration.keepaliveInterval = 60'000 * ms;
    configuration.idleTimeout = 600'000 * ms;
    configuration.statsInterval = 600'000 * ms;
    return configuration;
}

CoreHarness::Setup quietSetup() {
    CoreHarness::Setup setup;
    setup.configuration = quietConfiguration();
    return setup;
}

Bytes bytesOfSize(std::size_t size, std::uint8_t fill = 0x5A) { return Bytes(size, fill); }

protocol::SessionMessage pointer(double x) {
    protocol::PointerMotion motion;
    motion.location = protocol::DisplayPoint{x, 0};
    return protocol::InputEvent{motion};
}

std::vector<ReliableFrame> reliableFrames(const testsupport::OpenedPacket& packet) {
    std::vector<ReliableFrame> frames;
    for (const PacketFrame& frame : packet.frames) {
        if (const auto* reliable = std::get_if<ReliableFrame>(&frame)) {
            frames.push_back(*reliable);
        }
    }
    return frames;
}

struct OrderCase {
    const char* name;
    std::vector<ChannelID> outbox; // reliable messages put into the outbox first (no flush)
    std::optional<protocol::SessionMessage> trigger; // then sent through the core (one flush)
    bool peerSpokeFirst = false; // an acknowledgement is due
    const char* expected;
};

class UrgentFrameOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(UrgentFrameOrder, FollowsTheFixedOrder) {
    const OrderCase& c = GetParam();
    CoreHarness harness(quietSetup());
    harness.start();
    if (c.peerSpokeFirst) {
        harness.peerSends({KeepaliveFrame{}});
    }
    const std::size_t from = harness.path->sent.size();
    harness.onQueue([&] {
        for (const ChannelID channel : c.outbox) {
            harness.core->unsent().enqueue(bytesOfSize(20), channel);
        }
        if (c.trigger) {
            harness.core->send(harness.messageCodec->encode(*c.trigger), protocol::channel(*c.trigger));
        } else {
            harness.core->reliableEnqueued(true);
        }
    });
    std::string packets;
    for (const std::string& order : harness.ordersSince(from)) {
        packets += (packets.empty() ? "" : " | ") + order;
    }
    EXPECT_EQ(packets, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrgentFrameOrder,
    ::testing::Values(
        OrderCase{"inputBeforePointerBeforeControl", {ChannelID::control, ChannelID::input}, pointer(1), false,
                  "rel(input) dg(pointerMotion) rel(control)"},
        OrderCase{"controlBeforeCursor", {ChannelID::control}, protocol::CursorPosition{}, false,
                  "rel(control) dg(cursor)"},
        OrderCase{"ackBeforeDatagrams", {}, protocol::Ping{}, true, "ack dg(telemetry)"},
        OrderCase{"reliableBeforeDatagrams", {ChannelID::input}, protocol::Ping{}, true,
                  "ack rel(input) dg(telemetry)"},
        OrderCase{"ackFirst", {ChannelID::control}, std::nullopt, true, "ack rel(control)"},
        OrderCase{"clipboardAfterUrgentTraffic", {ChannelID::clipboard, ChannelID::control}, std::nullopt, false,
                  "rel(control) | rel(clipboard)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionSendPath, TheFirstPacketIsAKeepaliveAndAKeepaliveNeverJoinsAnAckElicitingPacket) {
    CoreHarness::Setup setup;
    CoreHarness harness(setup);
    harness.onQueue([&] { harness.core->unsent().enqueue(bytesOfSize(10), ChannelID::control); });
    harness.start();
    // start() asks for a keepalive, but the packet already carries a reliable fragment.
    EXPECT_EQ(harness.ordersSince(0), std::vector<std::string>{"rel(control)"});
    // Acknowledged, nothing else to send: the next keepalive is due 250 ms after that packet.
    harness.peerSends({harness.ackAll()});
    harness.executor.advance(250 * ms - 1);
    const std::size_t from = harness.path->sent.size();
    harness.executor.advance(1);
    EXPECT_EQ(harness.ordersSince(from), std::vector<std::string>{"keepalive"});
    for (const auto& packet : harness.opened()) {
        const bool reliable = !reliableFrames(packet).empty();
        const bool keepalive = std::any_of(packet.frames.begin(), packet.frames.end(),
                                           [](const PacketFrame& f) { return std::holds_alternative<KeepaliveFrame>(f); });
        EXPECT_FALSE(reliable && keepalive);
    }
}

TEST(SessionSendPath, ClosePacketsCarryTheDueAcknowledgementFirst) {
    CoreHarness harness(quietSetup());
    harness.start();
    harness.peerSends({KeepaliveFrame{}});
    const std::size_t from = harness.path->sent.size();
    harness.onQueue([&] { harness.core->close(protocol::GoodbyeReason::normal); });
    EXPECT_EQ(harness.ordersSince(from), (std::vector<std::string>{"ack close", "close"}));
}

struct SizeCase {
    ChannelID channel;
    std::size_t size;
    bool sent;
};

class MessageSizeLimit : public ::testing::TestWithParam<SizeCase> {};

TEST_P(MessageSizeLimit, RefusesOversizedMessagesAndCountsThem) {
    const SizeCase& c = GetParam();
    CoreHarness harness(quietSetup());
    harness.start();
    const std::size_t from = harness.path->sent.size();
    harness.onQueue([&] { harness.core->send(bytesOfSize(c.size), c.channel); });
    harness.executor.advance(1'000 * ms);
    EXPECT_EQ(harness.core->counters().messagesDropped, c.sent ? 0u : 1u);
    // Payload of distinct frames: unacknowledged fragments are sent again and counted once.
    std::set<std::pair<int, std::uint32_t>> seen;
    std::size_t payload = 0;
    for (std::size_t i = from; i < harness.path->sent.size(); ++i) {
        if (auto packet = testsupport::openSessionPacket(harness.path->sent[i].datagram, *harness.peerReceiveCipher)) {
            for (const PacketFrame& frame : packet->frames) {
                if (const auto* d = std::get_if<DatagramFrame>(&frame)) {
                    payload += d->payload.size();
                }
                if (const auto* r = std::get_if<ReliableFrame>(&frame)) {
                    if (seen.insert({static_cast<int>(r->header.channel), r->header.sequence}).second) {
                        payload += r->payload.size();
                    }
                }
            }
        }
    }
    EXPECT_EQ(payload, c.sent ? c.size : 0);
}

INSTANTIATE_TEST_SUITE_P(Limits, MessageSizeLimit,
                         ::testing::Values(SizeCase{ChannelID::telemetry, 1148, true},
                                           SizeCase{ChannelID::telemetry, 1149, false},
                                           SizeCase{ChannelID::pointerMotion, 1148, true},
                                           SizeCase{ChannelID::cursor, 1149, false},
                                           SizeCase{ChannelID::control, 262'144, true},
                                           SizeCase{ChannelID::control, 262'145, false}));

TEST(SessionSendPath, DatagramsQueuedTogetherAllLeaveInOrder) {
    CoreHarness harness(quietSetup());
    harness.start();
    const std::size_t from = harness.path->sent.size();
    // Every send flushes at once and every datagram fits an empty packet, so the 256-entry queue never
    // has to shed anything here: 300 datagrams queued in one go all leave, oldest first.
    harness.onQueue([&] {
        for (int i = 0; i < 300; ++i) {
            harness.core->send(bytesOfSize(1148, static_cast<std::uint8_t>(i)), ChannelID::telemetry);
        }
    });
    EXPECT_EQ(harness.core->counters().messagesDropped, 0u);
    EXPECT_EQ(harness.core->queuedDatagrams(), 0u);
    std::vector<std::uint8_t> order;
    for (std::size_t i = from; i < harness.path->sent.size(); ++i) {
        auto packet = testsupport::openSessionPacket(harness.path->sent[i].datagram, *harness.peerReceiveCipher);
        ASSERT_TRUE(packet);
        EXPECT_EQ(testsupport::frameOrder(packet->frames), "dg(telemetry)");
        order.push_back(std::get<DatagramFrame>(packet->frames.back()).payload.front());
    }
    ASSERT_EQ(order.size(), 300u);
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(order[i], static_cast<std::uint8_t>(i));
    }
}

// Seals with the inner cipher, except that it fails while `failing` is set (or for listed nonces).
class FailingCipher final : public protocol::PacketCipher {
public:
    explicit FailingCipher(std::shared_ptr<const protocol::PacketCipher> inner) : inner_(std::move(inner)) {}
    Bytes seal(ByteView plaintext, std::uint64_t nonce, ByteView ad) const override {
        if (failing || failNonces.count(nonce) != 0) {
            throw std::runtime_error("seal failed");
        }
        return inner_->seal(plaintext, nonce, ad);
    }
    Bytes open(ByteView sealed, std::uint64_t nonce, ByteView ad) const override { return inner_->open(sealed, nonce, ad); }

    bool failing = false;
    std::set<std::uint64_t> failNonces;

private:
    std::shared_ptr<const protocol::PacketCipher> inner_;
};

TEST(SessionSendPath, PacketNumbersStayContiguousWhenSealingFails) {
    auto inner = testsupport::makeRandomPacketCipher();
    auto failing = std::make_shared<FailingCipher>(inner);
    failing->failNonces = {2, 3};
    CoreHarness::Setup setup = quietSetup();
    setup.sendCipher = failing;
    CoreHarness harness(setup);
    harness.peerReceiveCipher = inner;
    harness.start(); // packet 0
    for (int i = 0; i < 5; ++i) {
        harness.onQueue([&] { harness.core->send(bytesOfSize(10), ChannelID::telemetry); }); // 1 ... 5
    }
    std::vector<std::uint64_t> numbers;
    for (const auto& packet : harness.opened()) {
        numbers.push_back(packet.packetNumber);
    }
    EXPECT_EQ(numbers, (std::vector<std::uint64_t>{0, 1, 4, 5}));
    EXPECT_EQ(harness.core->nextPacketNumber(), 6u);
    EXPECT_EQ(harness.core->counters().malformedPackets, 2u);
    EXPECT_EQ(harness.core->counters().packetsSent, 4u);
    // A probe that cannot be sealed uses its number too, and counts nothing.
    failing->failNonces = {6};
    harness.onQueue([&] { harness.core->handleNetworkChange(); });
    EXPECT_EQ(harness.core->counters().malformedPackets, 2u);
    EXPECT_EQ(harness.opened().back().packetNumber, 5u);
    harness.executor.advance(100 * ms);
    EXPECT_EQ(harness.opened().back().packetNumber, 7u);
}

TEST(SessionSendPath, VideoStaysWithinThePacersRateAndBurst) {
    CoreHarness::Setup setup = quietSetup();
    setup.configuration.initialPacingRate = 10'000'000; // 1.25 bytes per µs
    CoreHarness harness(setup);
    harness.start();
    const std::uint64_t start = harness.now();
    const std::size_t from = harness.path->sent.size();
    const Bytes serialized = test::serializedVideoFrameOfSize(0, 1, 100'000, true, 5);
    protocol::VideoFrameMetadata metadata;
    metadata.frameNumber = protocol::FrameNumber{1};
    metadata.flags = protocol::VideoFrameFlags::keyframe;
    harness.onQueue([&] { harness.core->enqueueVideoFrame(serialized, metadata); });
    harness.executor.advance(1'000 * ms);

    const double bytesPerMicrosecond = 10'000'000.0 / 8 / 1'000'000;
    const double burstCeiling = std::max(2464.0, 10'000'000.0 / 8 * 1'000 / 1'000'000);
    double total = 0;
    std::map<std::uint64_t, double> perInstant;
    std::size_t videoPackets = 0;
    for (std::size_t i = from; i < harness.path->sent.size(); ++i) {
        const auto& sent = harness.path->sent[i];
        auto packet = testsupport::openSessionPacket(sent.datagram, *harness.peerReceiveCipher);
        ASSERT_TRUE(packet);
        const bool video = std::any_of(packet->frames.begin(), packet->frames.end(), [](const PacketFrame& f) {
            return std::holds_alternative<VideoFragmentFrame>(f) || std::holds_alternative<VideoFECFrame>(f);
        });
        if (!video) {
            continue;
        }
        ++videoPackets;
        total += static_cast<double>(sent.datagram.size());
        perInstant[sent.time] += static_cast<double>(sent.datagram.size());
        // Never ahead of the rate: the saved-up minimum, what the rate earned since, and the one
        // packet that may overdraw the budget.
        EXPECT_LE(total, 2464 + bytesPerMicrosecond * static_cast<double>(sent.time - start) + 1232) << i;
    }
    EXPECT_GT(videoPackets, 80u);
    for (const auto& [time, bytes] : perInstant) {
        EXPECT_LE(bytes, burstCeiling + 1232) << time;
    }
}

// Clipboard packets and the times they left at.
std::vector<std::uint64_t> clipboardTimes(const CoreHarness& harness, std::size_t from) {
    std::vector<std::uint64_t> times;
    for (std::size_t i = from; i < harness.path->sent.size(); ++i) {
        auto packet = testsupport::openSessionPacket(harness.path->sent[i].datagram, *harness.peerReceiveCipher);
        if (!packet) {
            continue;
        }
        for (const ReliableFrame& frame : reliableFrames(*packet)) {
            if (frame.header.channel == ChannelID::clipboard) {
                times.push_back(harness.path->sent[i].time);
                break;
            }
        }
    }
    return times;
}

TEST(SessionSendPath, ClipboardLeavesAtMostEightPacketsPerFlushWithoutVideo) {
    CoreHarness harness(quietSetup());
    harness.start();
    const std::size_t from = harness.path->sent.size();
    harness.onQueue([&] { harness.core->send(bytesOfSize(60'000), ChannelID::clipboard); });
    harness.executor.advance(500 * ms);
    const auto times = clipboardTimes(harness, from);
    ASSERT_GE(times.size(), 53u); // every fragment went out
    std::map<std::uint64_t, int> perFlush;
    for (const auto t : times) {
        perFlush[t] += 1;
    }
    for (const auto& [time, count] : perFlush) {
        EXPECT_LE(count, 8) << time;
    }
}

TEST(SessionSendPath, ClipboardIsSpacedByTheBulkIntervalWhileVideoIsSent) {
    CoreHarness::Setup setup = quietSetup();
    setup.configuration.initialPacingRate = 2'000'000;
    setup.configuration.minPacingRate = 2'000'000;
    CoreHarness harness(setup);
    harness.start();
    const std::size_t from = harness.path->sent.size();
    const Bytes serialized = test::serializedVideoFrameOfSize(0, 1, 100'000, true, 5);
    protocol::VideoFrameMetadata metadata;
    metadata.frameNumber = protocol::FrameNumber{1};
    metadata.flags = protocol::VideoFrameFlags::keyframe;
    harness.onQueue([&] {
        harness.core->enqueueVideoFrame(serialized, metadata);
        harness.core->send(bytesOfSize(30'000), ChannelID::clipboard);
    });
    harness.executor.advance(150 * ms); // the video frame takes 400 ms at 2 Mb/s
    ASSERT_TRUE(harness.core->videoSender().hasPendingItems());
    const auto times = clipboardTimes(harness, from);
    ASSERT_GE(times.size(), 5u);
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 10 * ms) << i;
    }
}

} // namespace
} // namespace druvel::transport
