#include "transport/ReceivedPacketTracker.h"

#include "transport/PacketCodec.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>
#include <vector>

namespace druvel::transport {
namespace {

using PacketClass = ReceivedPacketTracker::PacketClass;
using Ranges = std::vector<PacketNumberRange>;

std::size_t encodedSize(const AckFrame& frame) {
    Bytes bytes;
    PacketCodec::encodeAck(frame, bytes);
    return bytes.size();
}

TEST(ReceivedPacketTracker, RangesGrowMergeAndIgnoreRepeats) {
    ReceivedPacketTracker tracker;
    struct Step {
        std::uint64_t packetNumber;
        Ranges ranges;
    };
    const Step steps[] = {
        {1, {{1, 1}}},
        {2, {{1, 2}}},
        {3, {{1, 3}}},
        {5, {{1, 3}, {5, 5}}},
        {4, {{1, 5}}}, // joins both neighbours
        {4, {{1, 5}}}, // a repeat changes nothing
        {9, {{1, 5}, {9, 9}}},
        {7, {{1, 5}, {7, 7}, {9, 9}}}, // lands between, touching neither
        {6, {{1, 7}, {9, 9}}}, // joins the lower neighbour
        {0, {{0, 7}, {9, 9}}}, // extends the lowest range downwards
        {8, {{0, 9}}},
        {12, {{0, 9}, {12, 12}}},
        {11, {{0, 9}, {11, 12}}}, // joins the upper neighbour only
    };
    for (const Step& step : steps) {
        tracker.insert(step.packetNumber);
        EXPECT_EQ(tracker.ranges, step.ranges) << "after " << step.packetNumber;
    }
    EXPECT_FALSE(tracker.largest); // insert alone keeps no largest
}

TEST(ReceivedPacketTracker, KeepsTheNewest64Ranges) {
    ReceivedPacketTracker tracker;
    for (std::uint64_t i = 0; i < 65; ++i) {
        tracker.insert(2 * i);
    }
    ASSERT_EQ(tracker.ranges.size(), 64u);
    EXPECT_EQ(tracker.ranges.front(), (PacketNumberRange{2, 2}));
    EXPECT_EQ(tracker.ranges.back(), (PacketNumberRange{128, 128}));

    // A number below everything kept becomes the lowest range and goes at once; one that extends the
    // lowest range is kept.
    tracker.insert(0);
    EXPECT_EQ(tracker.ranges.front(), (PacketNumberRange{2, 2}));
    tracker.insert(1);
    EXPECT_EQ(tracker.ranges.front(), (PacketNumberRange{1, 2}));
    EXPECT_EQ(tracker.ranges.size(), 64u);
}

// The ranges must equal the maximal runs of a plain set of received numbers, where the lowest runs
// beyond the newest 64 are forgotten.
TEST(ReceivedPacketTracker, MatchesASetModelOverRandomArrivalOrders) {
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        std::mt19937_64 random(seed);
        ReceivedPacketTracker tracker;
        std::set<std::uint64_t> model;
        std::uint64_t next = seed % 2 == 0 ? 0 : std::numeric_limits<std::uint64_t>::max() - 100000;
        for (int i = 0; i < 4000; ++i) {
            std::uint64_t n = next;
            const auto roll = random() % 10;
            if (roll < 4) {
                n = next++;
            } else if (roll < 7) {
                n = next - std::min<std::uint64_t>(next, random() % 200); // late or repeated
            } else {
                next += 1 + random() % 4; // leaves a gap
                n = next + random() % 8; // early
            }
            tracker.insert(n);

            model.insert(n);
            Ranges runs;
            for (const std::uint64_t value : model) {
                if (!runs.empty() && runs.back().upperBound + 1 == value) {
                    runs.back().upperBound = value;
                } else {
                    runs.push_back({value, value});
                }
            }
            if (runs.size() > 64) {
                // Forget the lowest run (one at most: an arrival adds at most one).
                ASSERT_EQ(runs.size(), 65u);
                model.erase(model.begin(), model.upper_bound(runs.front().upperBound));
                runs.erase(runs.begin());
            }
            ASSERT_EQ(tracker.ranges, runs) << "seed " << seed << " step " << i << " n " << n;
        }
    }
}

TEST(ReceivedPacketTracker, AckElicitingPacketsAreAcknowledgedWithinTheDelayOrAtOnce) {
    const TransportConfiguration config;
    ReceivedPacketTracker tracker;
    EXPECT_FALSE(tracker.ackDue(0));

    tracker.noteReceived(0, 1000, PacketClass::ackEliciting, config);
    EXPECT_EQ(tracker.largest, 0u);
    EXPECT_EQ(tracker.largestReceiveTime, 1000u);
    EXPECT_TRUE(tracker.anySinceAck);
    EXPECT_EQ(tracker.ackDeadline, 6000u); // now + ackDelayEliciting
    EXPECT_TRUE(tracker.ackDue(1000)); // rides on anything sent meanwhile

    // A second one before an acknowledgement went out: at once.
    tracker.noteReceived(1, 2000, PacketClass::ackEliciting, config);
    EXPECT_EQ(tracker.ackDeadline, 2000u);

    ASSERT_TRUE(tracker.makeAckFrame(2500, 1200));
    EXPECT_FALSE(tracker.ackDue(2500));
    EXPECT_FALSE(tracker.ackDeadline);
    EXPECT_EQ(tracker.elicitingSinceAck, 0);

    // Skipping a number (or arriving late) tells the sender something: at once.
    tracker.noteReceived(3, 3000, PacketClass::ackEliciting, config);
    EXPECT_EQ(tracker.ackDeadline, 3000u);
    tracker.makeAckFrame(3000, 1200);
    tracker.noteReceived(2, 4000, PacketClass::ackEliciting, config);
    EXPECT_EQ(tracker.ackDeadline, 4000u);
    EXPECT_EQ(tracker.largest, 3u);
    EXPECT_EQ(tracker.largestReceiveTime, 3000u);

    // The first packet of a session that is not number 0 also counts as a gap.
    ReceivedPacketTracker late;
    late.noteReceived(5, 100, PacketClass::ackEliciting, config);
    EXPECT_EQ(late.ackDeadline, 100u);
}

TEST(ReceivedPacketTracker, DataOnlyPacketsWaitLongerUntilThe32nd) {
    const TransportConfiguration config;
    ReceivedPacketTracker tracker;
    for (std::uint64_t n = 0; n < 31; ++n) {
        tracker.noteReceived(n, 1000 + n, PacketClass::dataOnly, config);
    }
    EXPECT_EQ(tracker.ackDeadline, 26000u); // the first one's now + ackDelayData, never pushed later
    EXPECT_EQ(tracker.dataSinceAck, 31);
    tracker.noteReceived(31, 2000, PacketClass::dataOnly, config);
    EXPECT_EQ(tracker.ackDeadline, 2000u);
}

TEST(ReceivedPacketTracker, DeadlineOnlyMovesEarlier) {
    const TransportConfiguration config;
    ReceivedPacketTracker dataFirst;
    dataFirst.noteReceived(0, 0, PacketClass::dataOnly, config);
    dataFirst.noteReceived(1, 1000, PacketClass::ackEliciting, config);
    EXPECT_EQ(dataFirst.ackDeadline, 6000u);

    ReceivedPacketTracker elicitingFirst;
    elicitingFirst.noteReceived(0, 0, PacketClass::ackEliciting, config);
    elicitingFirst.noteReceived(1, 1000, PacketClass::dataOnly, config);
    EXPECT_EQ(elicitingFirst.ackDeadline, 5000u);

    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    ReceivedPacketTracker atTheEnd;
    atTheEnd.noteReceived(0, max - 10, PacketClass::dataOnly, config);
    EXPECT_EQ(atTheEnd.ackDeadline, max); // saturates instead of wrapping to the past
}

TEST(ReceivedPacketTracker, PacketsWithoutAckElicitingOrDataFramesAreOnlyRecorded) {
    const TransportConfiguration config;
    ReceivedPacketTracker tracker;
    tracker.noteReceived(0, 10, PacketClass::none, config);
    tracker.noteReceived(4, 20, PacketClass::none, config);
    EXPECT_EQ(tracker.ranges, (Ranges{{0, 0}, {4, 4}}));
    EXPECT_EQ(tracker.largest, 4u);
    EXPECT_FALSE(tracker.anySinceAck);
    EXPECT_FALSE(tracker.ackDeadline);
    EXPECT_FALSE(tracker.ackDue(1000000));
}

TEST(ReceivedPacketTracker, FrameCarriesTheNewest32RangesThatFitTheLimit) {
    const TransportConfiguration config;
    ReceivedPacketTracker tracker;
    for (std::uint64_t i = 0; i < 70; ++i) {
        tracker.noteReceived(2 * i, 5000, PacketClass::ackEliciting, config);
    }
    ASSERT_EQ(tracker.ranges.size(), 64u);

    struct Case {
        std::size_t limit;
        std::size_t ranges;
    };
    // 6 bytes for type, largest (138: 2 bytes), delay, count and first range; 2 per further range.
    const Case cases[] = {{1200, 32}, {68, 32}, {67, 31}, {48, 22}, {6, 1}};
    for (const Case& c : cases) {
        ReceivedPacketTracker copy = tracker;
        const auto frame = copy.makeAckFrame(5000, c.limit);
        ASSERT_TRUE(frame) << c.limit;
        EXPECT_EQ(frame->largestAcknowledged, 138u);
        EXPECT_EQ(frame->ackDelayMicroseconds, 0u);
        ASSERT_EQ(frame->ranges.size(), c.ranges) << c.limit;
        for (std::size_t i = 0; i < c.ranges; ++i) {
            EXPECT_EQ(frame->ranges[i], (PacketNumberRange{138 - 2 * i, 138 - 2 * i}));
        }
        EXPECT_LE(encodedSize(*frame), c.limit);
        EXPECT_FALSE(copy.anySinceAck);
        EXPECT_EQ(copy.ranges, tracker.ranges); // acknowledging removes no range
    }

    // Not even one range fits: nothing, and the acknowledgement stays due.
    const ReceivedPacketTracker before = tracker;
    EXPECT_FALSE(tracker.makeAckFrame(5000, 5));
    EXPECT_EQ(tracker, before);
}

TEST(ReceivedPacketTracker, AckDelayIsMeasuredFromTheLargestAndCapped) {
    const TransportConfiguration config;
    struct Case {
        std::uint64_t received;
        std::uint64_t now;
        std::uint32_t delay;
    };
    const Case cases[] = {
        {1000, 1000, 0},
        {1000, 26000, 25000},
        {1000, 500, 0}, // a clock behind the arrival
        {0, std::uint64_t{1} << 40, std::numeric_limits<std::uint32_t>::max()},
    };
    for (const Case& c : cases) {
        ReceivedPacketTracker tracker;
        tracker.noteReceived(7, c.received, PacketClass::dataOnly, config);
        const auto frame = tracker.makeAckFrame(c.now, 1200);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->ackDelayMicroseconds, c.delay) << c.now;
        EXPECT_EQ(frame->ranges, (Ranges{{7, 7}}));
    }

    ReceivedPacketTracker empty;
    EXPECT_FALSE(empty.makeAckFrame(0, 1200));
}

} // namespace
} // namespace druvel::transport
