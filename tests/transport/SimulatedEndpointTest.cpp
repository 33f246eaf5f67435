// The packet-level test endpoint that simulated transfers run on.

#include "tests/support/SimulatedEndpoint.h"

#include <gtest/gtest.h>

#include <variant>

namespace druvel::transport {
namespace {

using protocol::ChannelID;

std::vector<std::uint64_t> numbers(const std::vector<SentPacket>& packets) {
    std::vector<std::uint64_t> result;
    for (const SentPacket& packet : packets) {
        result.push_back(packet.packetNumber);
    }
    return result;
}

TEST(SimulatedEndpoint, PacketsAreAcknowledgedAndRepeatsDropped) {
    SimulatedEndpoint a(TransportConfiguration{}, 40000);
    SimulatedEndpoint b;

    SimulatedEndpoint::Packet packet = a.beginPacket(0);
    EXPECT_TRUE(packet.frames.empty()); // nothing to acknowledge yet
    packet.addReliable(ChannelID::control, 7, ReliableFrameFlags::firstFragment, Bytes{1, 2});
    const auto datagram = a.finishPacket(std::move(packet), 0);
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->size(), 16u + 11u + 16u);

    const auto received = b.receive(*datagram, 20000);
    EXPECT_FALSE(received.dropped);
    ASSERT_EQ(received.frames.size(), 1u);
    const auto& frame = std::get<ReliableFrame>(received.frames[0]);
    EXPECT_EQ(frame.header.sequence, 7u);
    EXPECT_EQ(frame.payload, (Bytes{1, 2}));
    EXPECT_TRUE(b.receive(*datagram, 20001).dropped);
    EXPECT_EQ(b.counters().repeatsDropped, 1u);

    // The reliable frame asks for an acknowledgement within the eliciting delay.
    EXPECT_EQ(b.nextDeadline(), 25000u);
    EXPECT_FALSE(b.takeAckPacket(24999));
    const auto ack = b.takeAckPacket(25000);
    ASSERT_TRUE(ack);
    EXPECT_TRUE(b.sentPackets().packets.empty()) << "an acknowledgement alone is not tracked";

    const auto back = a.receive(*ack, 45000);
    EXPECT_TRUE(back.frames.empty());
    ASSERT_EQ(back.acknowledged.size(), 1u);
    EXPECT_EQ(back.acknowledged[0].reliable, (std::vector<ReliableRef>{{ChannelID::control, 7}}));
    EXPECT_FALSE(a.nextDeadline());
}

TEST(SimulatedEndpoint, PacketsOvertakenByThreeAcknowledgedOnesAreReportedLost) {
    SimulatedEndpoint a(TransportConfiguration{}, 40000);
    SimulatedEndpoint b;
    std::vector<Bytes> datagrams;
    for (std::uint64_t n = 0; n < 5; ++n) {
        SimulatedEndpoint::Packet packet = a.beginPacket(n);
        packet.add(KeepaliveFrame{});
        datagrams.push_back(*a.finishPacket(std::move(packet), n));
    }
    b.receive(datagrams[3], 20000);
    b.receive(datagrams[4], 20001);
    const auto ack = b.takeAckPacket(20001);
    ASSERT_TRUE(ack);

    const auto result = a.receive(*ack, 40001);
    EXPECT_EQ(numbers(result.acknowledged), (std::vector<std::uint64_t>{3, 4}));
    EXPECT_EQ(numbers(result.lost), (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(a.counters().packetsDeclaredLost, 2u);
    // Packet 2 waits for its deadline.
    ASSERT_TRUE(a.nextDeadline());
    EXPECT_EQ(numbers(a.detectLosses(*a.nextDeadline())), (std::vector<std::uint64_t>{2}));
}

} // namespace
} // namespace druvel::transport
