#include "transport/BandwidthEstimator.h"

#include "transport/RTTEstimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace druvel::transport {
namespace {

using Signal = BandwidthEstimator::Signal;

constexpr std::uint64_t start = 10000000; // an arbitrary clock reading well past zero

// Bytes that, acknowledged at one instant, make the 150 ms window report this many bits per second.
std::int64_t bytesForRate(double bitsPerSecond) { return static_cast<std::int64_t>(bitsPerSecond / 8 * 0.15); }

class BandwidthEstimatorTest : public ::testing::Test {
protected:
    BandwidthEstimator bwe;

    // A queueing delay that differs from the one seen at the previous evaluation by `trend`.
    void setQueueingDelay(double delay, double trend) {
        bwe.hasRTT = true;
        bwe.queueingDelay = delay;
        bwe.previousQueueingDelay = delay - trend;
    }
};

TEST_F(BandwidthEstimatorTest, StartsFromTheConfiguration) {
    BandwidthEstimatorConfiguration config;
    config.initialEstimate = 8e6;
    config.ackedRateWindow = 300000;
    const BandwidthEstimator custom(config);
    EXPECT_EQ(custom.estimate, 8e6);
    EXPECT_EQ(custom.ackedBytes.window, 300000u);
    EXPECT_EQ(custom.ackedBytes.bucket, 10000u);
    EXPECT_EQ(bwe.estimate, 50e6);
    EXPECT_EQ(bwe.signal, Signal::normal);
}

TEST_F(BandwidthEstimatorTest, QueueingDelayIsSmoothedFromTheRoundTripAboveTheMinimum) {
    bwe.updateQueueingDelay(30000, RTTEstimator::noMinimum); // no minimum yet counts as 0
    EXPECT_TRUE(bwe.hasRTT);
    EXPECT_EQ(bwe.queueingDelay, 30000);
    bwe.updateQueueingDelay(20000, 20000);
    EXPECT_DOUBLE_EQ(bwe.queueingDelay, 24000);
    bwe.updateQueueingDelay(15000, 20000); // below the minimum: no queueing at all
    EXPECT_DOUBLE_EQ(bwe.queueingDelay, 19200);
    bwe.updateQueueingDelay(25000, 20000);
    EXPECT_DOUBLE_EQ(bwe.queueingDelay, 0.8 * 19200 + 0.2 * 5000);
}

TEST_F(BandwidthEstimatorTest, RisingDelayCutsBelowTheAcknowledgedRateOncePerHold) {
    bwe.recordAcked(start, bytesForRate(20e6));
    setQueueingDelay(12000, 1);
    bwe.evaluate(start, 30000, 0);
    EXPECT_EQ(bwe.signal, Signal::overuse);
    EXPECT_DOUBLE_EQ(bwe.estimate, 0.85 * 20e6);
    EXPECT_EQ(bwe.decreases, 1);
    EXPECT_EQ(bwe.lastDelayDecrease, start);

    // Still rising 30 ms later, with less acknowledged: overuse, but the 50 ms hold keeps the estimate.
    bwe.recordAcked(start + 30000, bytesForRate(1e6));
    setQueueingDelay(13000, 1);
    bwe.evaluate(start + 30000, 30000, 0);
    EXPECT_EQ(bwe.signal, Signal::overuse);
    EXPECT_DOUBLE_EQ(bwe.estimate, 0.85 * 20e6);
    EXPECT_EQ(bwe.decreases, 1);

    // Past the hold the cut is taken from what is acknowledged now: the earlier bytes have left the
    // 150 ms window.
    bwe.recordAcked(start + 200000, bytesForRate(10e6));
    setQueueingDelay(14000, 1);
    bwe.evaluate(start + 200000, 30000, 0);
    EXPECT_NEAR(bwe.estimate, 0.85 * 10e6, 1);
    EXPECT_EQ(bwe.decreases, 2);
}

TEST_F(BandwidthEstimatorTest, DelayDecreaseFactorAndFloor) {
    struct Case {
        const char* name;
        double delay;
        double trend;
        double ackedRate;
        double estimate;
    };
    const Case cases[] = {
        {"rising above the threshold", 12000, 1, 20e6, 17e6},
        {"severe, whatever the trend", 35000, -5000, 20e6, 14e6},
        {"nothing acknowledged: cut from the estimate", 12000, 1, 0, 42.5e6},
        {"never below the minimum", 12000, 1, 100000, 500000},
        {"never above the current estimate", 12000, 1, 200e6, 50e6},
    };
    for (const Case& c : cases) {
        BandwidthEstimator bwe;
        if (c.ackedRate > 0) {
            bwe.recordAcked(start, bytesForRate(c.ackedRate));
        }
        bwe.hasRTT = true;
        bwe.queueingDelay = c.delay;
        bwe.previousQueueingDelay = c.delay - c.trend;
        bwe.evaluate(start, 30000, 0);
        EXPECT_EQ(bwe.signal, Signal::overuse) << c.name;
        EXPECT_NEAR(bwe.estimate, c.estimate, 1) << c.name;
    }
}

// Where each signal begins: delay overuse needs a delay strictly above 10 ms and rising, or strictly
// above 30 ms; the hold region needs a delay strictly above 5 ms and falling.
TEST_F(BandwidthEstimatorTest, SignalBoundaries) {
    struct Case {
        double delay;
        double trend;
        Signal signal;
    };
    const Case cases[] = {
        {10000, 1, Signal::normal},   {10001, 1, Signal::overuse},   {10001, 0, Signal::normal},
        {30000, -1, Signal::underuse}, {30001, -1, Signal::overuse}, {30001, 0, Signal::overuse},
        {5000, -1, Signal::normal},   {5001, -1, Signal::underuse},  {5001, 0, Signal::normal},
    };
    for (const Case& c : cases) {
        BandwidthEstimator bwe;
        bwe.hasRTT = true;
        bwe.queueingDelay = c.delay;
        bwe.previousQueueingDelay = c.delay - c.trend;
        bwe.evaluate(start, 30000, 0);
        EXPECT_EQ(bwe.signal, c.signal) << c.delay << " trend " << c.trend;
        EXPECT_EQ(bwe.decreases, c.signal == Signal::overuse ? 1 : 0) << c.delay << " trend " << c.trend;
    }
}

// With delay overuse the delay rule decides, even when loss is high as well: the cut is taken from
// the acknowledged rate, and it counts as a delay decrease, not as a loss decrease.
TEST_F(BandwidthEstimatorTest, DelayOveruseTakesPrecedenceOverLoss) {
    bwe.recordAcked(start, bytesForRate(20e6));
    setQueueingDelay(12000, 1);
    bwe.evaluate(start, 30000, 0.5);
    EXPECT_EQ(bwe.signal, Signal::overuse);
    EXPECT_DOUBLE_EQ(bwe.estimate, 0.85 * 20e6);
    EXPECT_EQ(bwe.lastDelayDecrease, start);
    EXPECT_EQ(bwe.lastLossDecrease, 0u);

    // Within the delay hold nothing more, although the loss stays.
    setQueueingDelay(13000, 1);
    bwe.evaluate(start + 40000, 30000, 0.5);
    EXPECT_DOUBLE_EQ(bwe.estimate, 0.85 * 20e6);
    EXPECT_EQ(bwe.decreases, 1);
}

TEST_F(BandwidthEstimatorTest, LossCutsAtMostOncePerLossHold) {
    bwe.evaluate(start, 30000, 0.03);
    EXPECT_EQ(bwe.signal, Signal::overuse);
    EXPECT_DOUBLE_EQ(bwe.estimate, 42.5e6);
    EXPECT_EQ(bwe.lastLossDecrease, start);

    bwe.evaluate(start + 999999, 30000, 0.03);
    EXPECT_EQ(bwe.signal, Signal::overuse);
    EXPECT_DOUBLE_EQ(bwe.estimate, 42.5e6);

    bwe.evaluate(start + 1999999, 30000, 0.03);
    EXPECT_DOUBLE_EQ(bwe.estimate, 42.5e6 * 0.85);

    // A round trip above a second stretches the hold.
    bwe.evaluate(start + 3500000, 1600000, 0.03);
    EXPECT_DOUBLE_EQ(bwe.estimate, 42.5e6 * 0.85);
    bwe.evaluate(start + 3600000, 1600000, 0.03);
    EXPECT_DOUBLE_EQ(bwe.estimate, 42.5e6 * 0.85 * 0.85);
    EXPECT_EQ(bwe.decreases, 3);

    // At the threshold itself nothing is lossy.
    const double before = bwe.estimate;
    bwe.evaluate(start + 9000000, 30000, 0.02);
    EXPECT_EQ(bwe.signal, Signal::normal);
    EXPECT_GE(bwe.estimate, before);
}

TEST_F(BandwidthEstimatorTest, LossWaitsALossHoldAfterADelayDecrease) {
    setQueueingDelay(12000, 1);
    bwe.evaluate(start, 30000, 0);
    const double afterDelayCut = bwe.estimate;

    setQueueingDelay(1000, -11000); // the delay is gone, loss remains
    bwe.evaluate(start + 500000, 30000, 0.05);
    EXPECT_EQ(bwe.signal, Signal::overuse);
    EXPECT_EQ(bwe.estimate, afterDelayCut);

    bwe.evaluate(start + 1000000, 30000, 0.05);
    EXPECT_DOUBLE_EQ(bwe.estimate, afterDelayCut * 0.85);
}

TEST_F(BandwidthEstimatorTest, DrainingDelayHoldsAndLowDelayGrows) {
    bwe.recordAcked(start, bytesForRate(40e6));
    bwe.evaluate(start, 30000, 0); // the first evaluation only sets the clock
    EXPECT_EQ(bwe.estimate, 50e6);

    setQueueingDelay(6000, -1000);
    bwe.evaluate(start + 25000, 30000, 0);
    EXPECT_EQ(bwe.signal, Signal::underuse);
    EXPECT_EQ(bwe.estimate, 50e6);

    setQueueingDelay(4000, -1000);
    bwe.recordAcked(start + 50000, bytesForRate(40e6) - bytesForRate(40e6) / 3);
    bwe.evaluate(start + 50000, 30000, 0);
    EXPECT_EQ(bwe.signal, Signal::normal);
    EXPECT_NEAR(bwe.estimate, 50e6 * std::pow(1.05, 0.025), 1); // about 50.06 Mb/s
}

TEST_F(BandwidthEstimatorTest, IncreaseIsCappedByTheAcknowledgedRateAndTheMaximum) {
    struct Case {
        const char* name;
        double estimate;
        double ackedRate;
        std::uint64_t elapsed;
        double expected;
    };
    const Case cases[] = {
        {"40 Mb/s acknowledged: time-limited growth", 50e6, 40e6, 25000, 50e6 * std::pow(1.05, 0.025)},
        {"20 Mb/s acknowledged: no growth, no fall", 50e6, 20e6, 25000, 50e6},
        {"after 2 s of quiet growth", 50e6, 40e6, 2000000, 50e6 * 1.05 * 1.05},
        {"capped by 1.5 x acknowledged", 10e6, 10e6, 20000000, 15e6},
        {"capped by the maximum", 990e6, 1e9, 2000000, 1e9},
    };
    for (const Case& c : cases) {
        BandwidthEstimator bwe;
        bwe.estimate = c.estimate;
        bwe.lastEvaluation = start;
        const std::uint64_t now = start + c.elapsed;
        bwe.recordAcked(now, bytesForRate(c.ackedRate));
        bwe.evaluate(now, 30000, 0);
        EXPECT_EQ(bwe.signal, Signal::normal) << c.name;
        EXPECT_NEAR(bwe.estimate, c.expected, 1) << c.name;
    }
}

TEST_F(BandwidthEstimatorTest, EvaluationsCloserThanTheIntervalChangeNothing) {
    bwe.evaluate(start, 30000, 0);
    const BandwidthEstimator before = bwe;
    setQueueingDelay(50000, 1);
    const BandwidthEstimator withDelay = bwe;
    bwe.evaluate(start + 10000, 30000, 0.5);
    EXPECT_EQ(bwe, withDelay);
    EXPECT_EQ(bwe.signal, before.signal);
    EXPECT_EQ(bwe.estimate, before.estimate);
}

TEST_F(BandwidthEstimatorTest, WithoutARoundTripSampleOnlyLossLowersTheEstimate) {
    bwe.queueingDelay = 50000; // ignored while hasRTT is false
    bwe.previousQueueingDelay = 0;
    bwe.evaluate(start, 30000, 0);
    EXPECT_EQ(bwe.signal, Signal::normal);
    EXPECT_EQ(bwe.estimate, 50e6);
    bwe.evaluate(start + 25000, 30000, 0.1);
    EXPECT_EQ(bwe.signal, Signal::overuse);
    EXPECT_DOUBLE_EQ(bwe.estimate, 42.5e6);
}

// Over long random runs the estimate never leaves its bounds, never grows faster than 5 % per
// second nor beyond 1.5 times the acknowledged rate (unless it already was), falls only on overuse,
// and the decreases keep their spacing.
TEST_F(BandwidthEstimatorTest, RandomRunsKeepTheGrowthAndDecreaseRules) {
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        std::mt19937_64 random(seed);
        BandwidthEstimator bwe;
        RTTEstimator rtt;
        std::uint64_t now = start;
        std::uint64_t previousDecrease = 0;
        for (int step = 0; step < 5000; ++step) {
            now += 1000 + random() % 40000;
            if (random() % 2 == 0) {
                bwe.recordAcked(now, static_cast<std::int64_t>(random() % 200000));
            }
            if (random() % 3 == 0) {
                rtt.update(10000 + random() % 60000, random() % 5000);
                bwe.updateQueueingDelay(rtt.latest, rtt.minimum);
            }
            const double loss = (random() % 10 == 0) ? 0.05 : 0.0;
            const BandwidthEstimator before = bwe;
            bwe.evaluate(now, rtt.smoothed, loss);

            ASSERT_GE(bwe.estimate, bwe.config.minEstimate);
            ASSERT_LE(bwe.estimate, bwe.config.maxEstimate);
            if (bwe.lastEvaluation != now) {
                ASSERT_EQ(bwe, before);
                continue;
            }
            if (bwe.estimate > before.estimate) {
                ASSERT_EQ(bwe.signal, Signal::normal);
                const double seconds = static_cast<double>(now - before.lastEvaluation) / 1e6;
                ASSERT_LE(bwe.estimate, before.estimate * std::pow(1.05, seconds) * (1 + 1e-12));
                BandwidthEstimator pruned = bwe;
                pruned.ackedBytes.prune(now);
                ASSERT_LE(bwe.estimate, pruned.ackedBytes.ratePerSecond() * 8 * 1.5 * (1 + 1e-12));
            }
            if (bwe.estimate < before.estimate) {
                ASSERT_EQ(bwe.signal, Signal::overuse);
            }
            if (bwe.decreases != before.decreases) {
                ASSERT_EQ(bwe.decreases, before.decreases + 1);
                ASSERT_GE(now - previousDecrease, std::max<std::uint64_t>(rtt.smoothed, 50000));
                previousDecrease = now;
            }
        }
        EXPECT_GT(bwe.decreases, 0) << seed;
    }
}

} // namespace
} // namespace druvel::transport
