#include "transport/SentPacketTracker.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace druvel::transport {
namespace {

using Ranges = std::vector<PacketNumberRange>;

constexpr std::uint64_t elicitingAllowance = 5000;
constexpr std::uint64_t dataAllowance = 25000;

SentPacket sent(std::uint64_t number, std::uint64_t time, bool ackEliciting = true) {
    return SentPacket{.packetNumber = number, .sentTime = time, .size = 1000, .ackEliciting = ackEliciting, .reliable = {}, .done = false};
}

std::vector<std::uint64_t> numbers(const std::vector<SentPacket>& packets) {
    std::vector<std::uint64_t> result;
    for (const SentPacket& packet : packets) {
        result.push_back(packet.packetNumber);
    }
    return result;
}

class SentPacketTrackerTest : public ::testing::Test {
protected:
    SentPacketTracker tracker;
    std::uint64_t nextPacketNumber = 0;

    // Sends packets first..last (inclusive) at the given time.
    void send(std::uint64_t first, std::uint64_t last, std::uint64_t time, bool ackEliciting = true) {
        for (std::uint64_t n = first; n <= last; ++n) {
            tracker.record(sent(n, time, ackEliciting));
        }
        nextPacketNumber = std::max(nextPacketNumber, last + 1);
    }

    SentPacketTracker::AckResult ack(std::uint64_t largest, Ranges ranges, std::uint64_t now) {
        return tracker.onAck(largest, ranges, now, nextPacketNumber);
    }

    std::vector<std::uint64_t> lost(std::uint64_t now, std::uint64_t smoothed = 20000, std::uint64_t variance = 5000) {
        return numbers(tracker.detectLosses(now, smoothed, variance, elicitingAllowance, dataAllowance));
    }
};

TEST_F(SentPacketTrackerTest, AcknowledgementsReturnNewPacketsInSendOrderWithTheirSample) {
    send(0, 9, 1000);
    tracker.packets[5].reliable = {{protocol::ChannelID::input, 42}};

    const auto result = ack(9, {{8, 9}, {4, 5}, {0, 1}}, 31000);
    EXPECT_FALSE(result.acknowledgesUnsentPacket);
    EXPECT_EQ(numbers(result.newlyAcknowledged), (std::vector<std::uint64_t>{0, 1, 4, 5, 8, 9}));
    EXPECT_EQ(result.newlyAcknowledged[3].reliable, (std::vector<ReliableRef>{{protocol::ChannelID::input, 42}}));
    EXPECT_EQ(result.rttSample, 30000u);
    EXPECT_EQ(tracker.largestAcked, 9u);

    // Acknowledged again: nothing new, no sample; the new ones give no sample unless they are the largest.
    const auto again = ack(9, {{0, 9}}, 40000);
    EXPECT_EQ(numbers(again.newlyAcknowledged), (std::vector<std::uint64_t>{2, 3, 6, 7}));
    EXPECT_FALSE(again.rttSample);
}

TEST_F(SentPacketTrackerTest, SampleIsZeroWhenTheClockIsBehindTheSendTime) {
    send(0, 0, 5000);
    EXPECT_EQ(ack(0, {{0, 0}}, 4000).rttSample, 0u);
}

TEST_F(SentPacketTrackerTest, AckOfAPacketNeverSentIsRefusedAndChangesNothing) {
    send(0, 4, 1000);
    ack(1, {{0, 1}}, 2000);
    const SentPacketTracker before = tracker;

    const auto result = ack(7, {{7, 7}}, 3000);
    EXPECT_TRUE(result.acknowledgesUnsentPacket);
    EXPECT_TRUE(result.newlyAcknowledged.empty());
    EXPECT_FALSE(result.rttSample);
    EXPECT_EQ(tracker, before);
    EXPECT_TRUE(ack(5, {{2, 5}}, 3000).acknowledgesUnsentPacket); // 5 itself was not sent either
    EXPECT_TRUE(lost(3000).empty()); // nothing declared lost because of it
}

TEST_F(SentPacketTrackerTest, AckOfAnUntrackedPacketThatWasSentIsTaken) {
    send(0, 4, 1000);
    nextPacketNumber = 7; // 5 and 6 went out untracked (acknowledgements only)
    const auto result = ack(6, {{6, 6}}, 2000);
    EXPECT_FALSE(result.acknowledgesUnsentPacket);
    EXPECT_FALSE(result.rttSample); // no tracked packet to measure
    EXPECT_EQ(tracker.largestAcked, 6u);
    EXPECT_EQ(lost(2000), (std::vector<std::uint64_t>{0, 1, 2, 3}));
}

TEST_F(SentPacketTrackerTest, ThresholdDeclaresPacketsThreeBehindTheLargestLost) {
    send(1, 5, 1000);
    nextPacketNumber = 6;
    ack(5, {{5, 5}}, 2000);
    EXPECT_EQ(lost(2000), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(tracker.recentlyLost, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(tracker.consecutiveTimeouts, 0); // threshold losses are no timeouts
    EXPECT_TRUE(lost(2000).empty()); // declared once
}

TEST_F(SentPacketTrackerTest, SpuriousLossRaisesTheThresholdUpTo256) {
    send(0, 10, 1000);
    ack(10, {{10, 10}}, 2000);
    ASSERT_EQ(lost(2000), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7}));

    const auto late = ack(10, {{2, 2}}, 3000); // 2 was only late
    EXPECT_TRUE(late.newlyAcknowledged.empty()); // already done as lost
    EXPECT_EQ(tracker.packetThreshold, 9u);
    EXPECT_EQ(tracker.spuriousLosses, 1u);
    EXPECT_EQ(tracker.recentlyLost, (std::vector<std::uint64_t>{0, 1, 3, 4, 5, 6, 7}));

    // A smaller distance never lowers it.
    ack(10, {{6, 7}}, 3000);
    EXPECT_EQ(tracker.packetThreshold, 9u);
    EXPECT_EQ(tracker.spuriousLosses, 3u);

    send(11, 1000, 4000);
    ack(1000, {{1000, 1000}}, 5000);
    lost(5000);
    ack(1000, {{0, 0}}, 5000); // 1000 behind
    EXPECT_EQ(tracker.packetThreshold, 256u);
}

TEST_F(SentPacketTrackerTest, DeadlineLossBacksOffPerTimeoutUpTo64Times) {
    // base = max(20000 + 4 * 5000, 10000) = 40000; an ack-eliciting packet adds 5000.
    send(0, 0, 100000);
    EXPECT_EQ(tracker.nextLossDeadline(20000, 5000, elicitingAllowance, dataAllowance), 145000u);
    EXPECT_TRUE(lost(144999).empty());
    EXPECT_EQ(lost(145000), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(tracker.consecutiveTimeouts, 1);
    EXPECT_TRUE(tracker.recentlyLost.empty());

    struct Step {
        std::uint64_t timeouts;
        std::uint64_t wait;
    };
    const Step steps[] = {{1, 85000}, {2, 165000}, {3, 325000}, {4, 645000}, {5, 1285000},
                          {6, 2565000}, {7, 2565000}, {8, 2565000}};
    std::uint64_t time = 200000;
    for (const Step& step : steps) {
        ASSERT_EQ(tracker.consecutiveTimeouts, static_cast<std::int64_t>(step.timeouts));
        send(nextPacketNumber, nextPacketNumber, time);
        EXPECT_EQ(tracker.nextLossDeadline(20000, 5000, elicitingAllowance, dataAllowance), time + step.wait)
            << step.timeouts;
        EXPECT_TRUE(lost(time + step.wait - 1).empty());
        EXPECT_EQ(lost(time + step.wait).size(), 1u);
        time += 10000000;
    }

    // Any newly acknowledged packet ends the backoff.
    send(nextPacketNumber, nextPacketNumber, time);
    ack(nextPacketNumber - 1, {{nextPacketNumber - 1, nextPacketNumber - 1}}, time + 1000);
    EXPECT_EQ(tracker.consecutiveTimeouts, 0);
}

TEST_F(SentPacketTrackerTest, OnePassCountsOneTimeoutHoweverManyPacketsItLoses) {
    send(0, 4, 0);
    EXPECT_EQ(lost(1000000).size(), 5u);
    EXPECT_EQ(tracker.consecutiveTimeouts, 1);

    send(5, 6, 1000000);
    ack(5, {{5, 5}}, 1000001);
    EXPECT_EQ(tracker.consecutiveTimeouts, 0);
    EXPECT_EQ(lost(10000000).size(), 1u); // packet 6
    EXPECT_EQ(tracker.consecutiveTimeouts, 1);

    // An acknowledgement with nothing new in it keeps the count.
    ack(5, {{5, 5}}, 10000001);
    EXPECT_EQ(tracker.consecutiveTimeouts, 1);
}

TEST_F(SentPacketTrackerTest, NextDeadlineIsTheEarlierOfTheOldestOfEachKind) {
    EXPECT_FALSE(tracker.nextLossDeadline(0, 0, elicitingAllowance, dataAllowance));

    send(0, 0, 0, false); // data: 0 + 40000 + 25000
    send(1, 1, 30000, true); // eliciting: 30000 + 40000 + 5000
    send(2, 2, 1000, true);
    EXPECT_EQ(tracker.nextLossDeadline(20000, 5000, elicitingAllowance, dataAllowance), 65000u);
    ack(0, {{0, 0}}, 1000);
    EXPECT_EQ(tracker.nextLossDeadline(20000, 5000, elicitingAllowance, dataAllowance), 75000u);

    // Without a round-trip estimate the timeout is 10 ms.
    EXPECT_EQ(tracker.nextLossDeadline(0, 0, elicitingAllowance, dataAllowance), 45000u);

    ack(2, {{1, 2}}, 2000);
    EXPECT_FALSE(tracker.nextLossDeadline(20000, 5000, elicitingAllowance, dataAllowance));
}

TEST_F(SentPacketTrackerTest, DeadlineSumsSaturate) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* name;
        std::uint64_t sentTime;
        std::uint64_t smoothed;
        std::uint64_t variance;
    };
    const Case cases[] = {
        {"sent near the end of the clock", max - 1000, 20000, 5000},
        {"huge round trip", 1000, max - 10, 0},
        {"huge variance", 1000, 20000, max / 2},
    };
    for (const Case& c : cases) {
        SentPacketTracker tracker;
        tracker.record(sent(0, c.sentTime));
        tracker.consecutiveTimeouts = 6;
        EXPECT_EQ(tracker.nextLossDeadline(c.smoothed, c.variance, elicitingAllowance, dataAllowance), max) << c.name;
        EXPECT_TRUE(tracker.detectLosses(max - 1, c.smoothed, c.variance, elicitingAllowance, dataAllowance).empty())
            << c.name;
    }
}

TEST_F(SentPacketTrackerTest, RecentlyLostStaysSortedAndBounded) {
    tracker.recentlyLost = {10, 20};
    send(15, 15, 0);
    send(30, 30, 0);
    tracker.largestAcked = 18;
    lost(0, 20000, 5000);
    EXPECT_EQ(tracker.recentlyLost, (std::vector<std::uint64_t>{10, 15, 20}));

    SentPacketTracker many;
    for (std::uint64_t n = 0; n <= 4100; ++n) {
        many.record(sent(n, 0));
    }
    many.onAck(4100, Ranges{{4100, 4100}}, 1, 4101);
    // 0..4097 are lost; on reaching 4097 entries (0..4096) the list keeps the newest 2048, then 4097 joins.
    ASSERT_EQ(many.detectLosses(1, 20000, 5000, elicitingAllowance, dataAllowance).size(), 4098u);
    ASSERT_EQ(many.recentlyLost.size(), 2049u);
    EXPECT_EQ(many.recentlyLost.front(), 2049u);
    EXPECT_EQ(many.recentlyLost.back(), 4097u);

    many.onAck(4100, Ranges{{0, 0}}, 2, 4101); // forgotten: not counted as spurious
    EXPECT_EQ(many.spuriousLosses, 0u);
    many.onAck(4100, Ranges{{4096, 4096}}, 2, 4101);
    EXPECT_EQ(many.spuriousLosses, 1u);
}

TEST_F(SentPacketTrackerTest, FinishedPacketsAreCompactedInBulk) {
    send(0, 2999, 0);
    ack(1499, {{0, 1499}}, 1000);
    EXPECT_EQ(tracker.head, 1500);
    EXPECT_EQ(tracker.packets.size(), 3000u); // not yet: fewer done than outstanding

    ack(1600, {{1500, 1600}}, 1000);
    EXPECT_EQ(tracker.head, 0);
    ASSERT_EQ(tracker.packets.size(), 1399u);
    EXPECT_EQ(tracker.packets.front().packetNumber, 1601u);

    // Searches still find what is left, and old numbers find nothing.
    const auto result = ack(2999, {{2999, 2999}, {1700, 1701}, {5, 5}}, 2000);
    EXPECT_EQ(numbers(result.newlyAcknowledged), (std::vector<std::uint64_t>{1700, 1701, 2999}));
}

} // namespace
} // namespace druvel::transport
