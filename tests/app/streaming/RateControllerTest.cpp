#include "app/streaming/RateController.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace druvel::streaming {
namespace {

constexpr std::uint64_t t0 = 5'000'000'000;

RateController controller(std::uint32_t target = 10'000'000, std::uint32_t maximum = 30'000'000) {
    return RateController(target, RateController::Limits{1'000'000, maximum}, RateController::Tuning{});
}

// A report of `interval` microseconds in which the client received `bytes`.
protocol::ReceiverReport report(std::uint32_t interval, std::uint32_t bytes, std::int32_t delayGradient = 0,
                                std::uint32_t received = 0, std::uint32_t lost = 0) {
    protocol::ReceiverReport r;
    r.intervalMicroseconds = interval;
    r.receivedBytes = bytes;
    r.delayGradient = delayGradient;
    r.receivedFragments = received;
    r.lostFragments = lost;
    return r;
}

// 100 ms with a throughput of 4,000,000 or 6,000,000 bits per second.
const protocol::ReceiverReport slow = report(100'000, 50'000);
const protocol::ReceiverReport steady = report(100'000, 75'000);

TEST(RateController, StartsInsideItsLimits) {
    const RateController::Limits limits{1'000'000, 20'000'000};
    EXPECT_EQ(RateController(500'000, limits, {}).target, 1'000'000u);
    EXPECT_EQ(RateController(25'000'000, limits, {}).target, 20'000'000u);
    const RateController inside(8'000'000, limits, {});
    EXPECT_EQ(inside.target, 8'000'000u);
    EXPECT_EQ(inside.exact, 8'000'000.0);
    EXPECT_FALSE(inside.lastDecreaseAt);
    EXPECT_FALSE(inside.lastUpdateAt);
}

TEST(RateController, CongestionCutsToAShareOfTheThroughputAndTheEstimate) {
    struct Case {
        std::uint32_t estimate;
        std::uint32_t expected;
    };
    // Base 5,000,000 (half the target, above the 4,000,000 measured); 0.85 of it, capped by 0.9 of
    // the estimate when there is one.
    const Case cases[] = {{4'000'000, 3'600'000}, {0, 4'250'000}, {100'000'000, 4'250'000}};
    for (const Case& c : cases) {
        RateController rc = controller();
        EXPECT_EQ(rc.update(report(100'000, 50'000, 6000), c.estimate, 0, t0), c.expected) << c.estimate;
        EXPECT_EQ(rc.target, c.expected);
        EXPECT_EQ(rc.lastDecreaseAt, t0);
    }
    // A decrease never goes below the minimum.
    RateController low(1'100'000, {1'000'000, 30'000'000}, {});
    EXPECT_EQ(low.update(report(100'000, 0, 6000), 500'000, 0, t0), 1'000'000u);
}

TEST(RateController, CongestionThresholdsAreStrict) {
    struct Case {
        const char* name;
        protocol::ReceiverReport report;
        double lossRate;
        bool congested;
    };
    const Case cases[] = {
        {"delay gradient 5000", report(100'000, 75'000, 5000), 0, false},
        {"delay gradient 5001", report(100'000, 75'000, 5001), 0, true},
        {"loss rate 0.02", report(100'000, 75'000), 0.02, false},
        {"loss rate 0.021", report(100'000, 75'000), 0.021, true},
        {"10 of 500 fragments lost", report(100'000, 75'000, 0, 490, 10), 0, false},
        {"11 of 500 fragments lost", report(100'000, 75'000, 0, 489, 11), 0, true},
        {"transport rate above the report's share", report(100'000, 75'000, 0, 500, 0), 0.03, true},
        {"no fragments, negative rate", report(100'000, 75'000), -1, false},
        {"no fragments, NaN rate", report(100'000, 75'000), std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const Case& c : cases) {
        RateController rc = controller();
        rc.update(c.report, 0, c.lossRate, t0);
        EXPECT_EQ(rc.lastDecreaseAt.has_value(), c.congested) << c.name;
        EXPECT_EQ(rc.target < 10'000'000u, c.congested) << c.name;
    }
}

TEST(RateController, FragmentCountsAreSummedWithoutWrapping) {
    // 4,294,967,295 received and 1 lost: a real, tiny share of loss.
    RateController rc = controller();
    rc.update(report(100'000, 75'000, 0, 4'294'967'295u, 1), 0, std::numeric_limits<double>::quiet_NaN(), t0);
    EXPECT_FALSE(rc.lastDecreaseAt);
    // 1 received and 4,294,967,295 lost: a 32-bit sum would wrap to "no fragments" and hide the loss.
    RateController lossy = controller();
    EXPECT_EQ(lossy.update(report(100'000, 75'000, 0, 1, 4'294'967'295u), 0, 0, t0), 5'100'000u);
}

TEST(RateController, ThroughputIsMeasuredInWideArithmetic) {
    // 2^29 bytes are 2^32 bits: in 32 bits that would be 0 bits per second and block the increase.
    RateController rc = controller();
    EXPECT_EQ(rc.update(report(1'000'000, 536'870'912), 0, 0, t0), 10'250'000u);
    // An interval of 0 is measured over 1 microsecond: one byte is 8,000,000 bits per second.
    RateController instant = controller();
    EXPECT_EQ(instant.update(report(0, 1, 6000), 0, 0, t0), 6'800'000u);
}

TEST(RateController, DecreasesWaitForTheirHoldOff) {
    RateController rc = controller();
    const auto congested = report(100'000, 50'000, 6000);
    ASSERT_EQ(rc.update(congested, 0, 0, t0), 4'250'000u);
    EXPECT_EQ(rc.update(congested, 0, 0, t0 + 200'000), std::nullopt);
    EXPECT_EQ(rc.target, 4'250'000u);
    EXPECT_EQ(rc.lastDecreaseAt, t0);
    // 300 ms after the last decrease: 0.85 × max(4,000,000, 2,125,000).
    EXPECT_EQ(rc.update(congested, 0, 0, t0 + 300'000), 3'400'000u);
    EXPECT_EQ(rc.lastDecreaseAt, t0 + 300'000);
}

TEST(RateController, ADecreaseThatChangesNothingStillStartsTheHoldOff) {
    RateController rc(1'000'000, {1'000'000, 30'000'000}, {});
    EXPECT_EQ(rc.update(report(100'000, 0, 6000), 0, 0, t0), std::nullopt);
    EXPECT_EQ(rc.lastDecreaseAt, t0);
    EXPECT_EQ(rc.update(report(100'000, 0, 6000), 0, 0, t0 + 100'000), std::nullopt);
    EXPECT_EQ(rc.lastDecreaseAt, t0);
}

TEST(RateController, IncreasesWaitOneSecondAfterADecrease) {
    RateController rc = controller();
    ASSERT_TRUE(rc.update(report(100'000, 50'000, 6000), 0, 0, t0));
    const std::uint32_t lowered = rc.target;
    const double exactAfterDecrease = rc.exact;
    rc.update(steady, 0, 0, t0 + 999'999);
    EXPECT_EQ(rc.exact, exactAfterDecrease);
    rc.update(steady, 0, 0, t0 + 1'000'000);
    EXPECT_GT(rc.exact, exactAfterDecrease);
    EXPECT_EQ(rc.target, lowered); // not yet 1 % above
}

TEST(RateController, GrowthAccumulatesUntilItIsWorthCommitting) {
    RateController rc = controller();
    // First report: its own interval (0.1 s) is the elapsed time; 0.5 % is not committed.
    EXPECT_EQ(rc.update(steady, 0, 0, t0), std::nullopt);
    EXPECT_EQ(rc.target, 10'000'000u);
    EXPECT_NEAR(rc.exact, 10'050'000, 0.01);
    // Second report 100 ms later: 1.005² = 1.010025 times the target, committed truncated.
    EXPECT_EQ(rc.update(steady, 0, 0, t0 + 100'000), 10'100'249u);
    EXPECT_EQ(rc.target, 10'100'249u);
}

TEST(RateController, IncreaseConditions) {
    // Below half of the target received: no growth at all.
    RateController starving = controller();
    EXPECT_EQ(starving.update(slow, 0, 0, t0), std::nullopt);
    EXPECT_EQ(starving.exact, 10'000'000.0);

    // Reaching the maximum is committed even below 1 %.
    RateController capped = controller(10'000'000, 10'040'000);
    EXPECT_EQ(capped.update(steady, 0, 0, t0), 10'040'000u);
    EXPECT_EQ(capped.exact, 10'040'000.0);
    EXPECT_EQ(capped.update(steady, 0, 0, t0 + 100'000), std::nullopt);

    // More than 0.5 s counts as 0.5 s: 2.5 % growth.
    RateController late = controller();
    ASSERT_EQ(late.update(steady, 0, 0, t0), std::nullopt);
    EXPECT_EQ(late.update(steady, 0, 0, t0 + 3'000'000), 10'301'249u);
}

} // namespace
} // namespace druvel::streaming
