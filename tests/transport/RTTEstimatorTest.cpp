#include "transport/RTTEstimator.h"

#include <gtest/gtest.h>

#include <limits>

namespace druvel::transport {
namespace {

TEST(RTTEstimator, SmoothsSamples) {
    RTTEstimator rtt;
    rtt.update(40000, 0);
    EXPECT_EQ(rtt, (RTTEstimator{.smoothed = 40000, .variance = 20000, .minimum = 40000, .latest = 40000}));

    rtt.update(48000, 0);
    EXPECT_EQ(rtt, (RTTEstimator{.smoothed = 41000, .variance = 17000, .minimum = 40000, .latest = 48000}));

    // A faster sample lowers the minimum and pulls the mean down.
    rtt.update(32000, 0);
    EXPECT_EQ(rtt.minimum, 32000u);
    EXPECT_EQ(rtt.variance, (3u * 17000 + 9000) / 4);
    EXPECT_EQ(rtt.smoothed, (7u * 41000 + 32000) / 8);
}

TEST(RTTEstimator, ZeroSampleCountsAsOneMicrosecond) {
    RTTEstimator rtt;
    rtt.update(0, 0);
    EXPECT_EQ(rtt, (RTTEstimator{.smoothed = 1, .variance = 0, .minimum = 1, .latest = 1}));
}

TEST(RTTEstimator, AckDelayIsNeverSubtractedBelowTheMinimum) {
    struct Case {
        std::uint64_t minimum;
        std::uint64_t sample;
        std::uint64_t ackDelay;
        std::uint64_t latest;
    };
    const Case cases[] = {
        {80000, 100000, 30000, 100000}, // 100000 - 30000 would undercut the minimum
        {50000, 100000, 30000, 70000},
        {70000, 100000, 30000, 70000}, // exactly down to the minimum is allowed
        {50000, 100000, std::numeric_limits<std::uint64_t>::max(), 100000}, // absurd peer delay
    };
    for (const Case& c : cases) {
        RTTEstimator rtt;
        rtt.minimum = c.minimum;
        rtt.update(c.sample, c.ackDelay);
        EXPECT_EQ(rtt.latest, c.latest) << c.minimum << " " << c.ackDelay;
        EXPECT_EQ(rtt.smoothed, c.latest);
    }
}

TEST(RTTEstimator, HugeSamplesDoNotWrap) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    RTTEstimator rtt;
    rtt.update(max, 0);
    rtt.update(max, 0);
    EXPECT_EQ(rtt.smoothed, max);
    EXPECT_EQ(rtt.latest, max);
    EXPECT_EQ(rtt.variance, (std::uint64_t{3} << 61) - 1); // (3 * (max / 2)) / 4

    rtt.update(1, 0);
    EXPECT_EQ(rtt.smoothed, (std::uint64_t{7} << 61) - 1); // (7 * max + 1) / 8 without overflow
    EXPECT_EQ(rtt.minimum, 1u);
}

} // namespace
} // namespace druvel::transport
