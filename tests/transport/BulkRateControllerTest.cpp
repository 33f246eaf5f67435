#include "transport/BulkRateController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace druvel::transport {
namespace {

// Defaults of the session: 4 Mb/s to start, shrink above 2 ms of queueing delay, halve above 6 ms.
BulkRateController makeController() { return BulkRateController(4e6, 2000, 6000); }

constexpr double plenty = 1e9; // estimate that leaves the bulk channel all it asks for

TEST(BulkRateController, HalvingLimitStaysAboveTheTarget) {
    EXPECT_EQ(makeController().limit, 6000);
    EXPECT_EQ(BulkRateController(4e6, 2000, 1000).limit, 2001);
    const BulkRateController controller = makeController();
    EXPECT_EQ(controller.rate, 4e6);
    EXPECT_EQ(controller.target, 2000);
    EXPECT_EQ(controller.growth, 1.25);
}

TEST(BulkRateController, QueueingDelayShrinksOrHalvesOncePerRound) {
    struct Case {
        double queueingDelay;
        double rate;
    };
    const Case cases[] = {{7000, 2e6}, {6000, 3.6e6}, {2001, 3.6e6}, {2000, 5e6}, {0, 5e6}};
    for (const Case& c : cases) {
        BulkRateController controller = makeController();
        const std::uint64_t srtt = 5000;
        EXPECT_EQ(controller.update(10000, 0, 0.8, plenty, c.queueingDelay, srtt), c.rate) << c.queueingDelay;
        // Within one round trip nothing changes, however high the delay.
        EXPECT_EQ(controller.update(14999, 0, 0.8, plenty, 50000, srtt), c.rate) << c.queueingDelay;
        EXPECT_EQ(controller.lastEvaluation, 10000u);
    }
}

TEST(BulkRateController, RoundsAreAtLeastTwoMillisecondsApart) {
    BulkRateController controller = makeController();
    controller.update(10000, 0, 0.8, plenty, 7000, 100); // halves to 2 Mb/s
    controller.update(11999, 0, 0.8, plenty, 7000, 100);
    EXPECT_EQ(controller.rate, 2e6);
    controller.update(12000, 0, 0.8, plenty, 7000, 100);
    EXPECT_EQ(controller.rate, 1e6);
}

TEST(BulkRateController, IdleSecondBringsTheRateBackToTheInitialRate) {
    BulkRateController controller = makeController();
    for (std::uint64_t now = 10000; now <= 40000; now += 10000) {
        controller.update(now, 0, 0.8, plenty, 0, 0);
    }
    const double grown = 4e6 * std::pow(1.25, 4);
    EXPECT_DOUBLE_EQ(controller.rate, grown);

    // Exactly one second of silence is not yet idle; the round grows the rate again.
    controller.update(1040000, 0, 0.8, plenty, 7000, 0);
    EXPECT_DOUBLE_EQ(controller.rate, grown / 2);

    // More than a second: first down to 4 Mb/s, then the round's growth.
    controller.update(2040001, 0, 0.8, plenty, 0, 0);
    EXPECT_DOUBLE_EQ(controller.rate, 5e6);
    EXPECT_EQ(controller.lastActive, 2040001u);
}

TEST(BulkRateController, AllowanceIsWhatVideoLeavesOfTheShare) {
    struct Case {
        const char* name;
        double videoRate;
        double share;
        double estimate;
        double allowance;
        double storedRate;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"room for the grown rate", 1e6, 0.6, 20e6, 5e6, 5e6},
        {"share minus video caps it", 10e6, 0.6, 20e6, 2e6, 2e6},
        {"below the floor is handed out, the floor is kept", 11.95e6, 0.6, 20e6, 50000, 100000},
        {"video takes the whole share", 12e6, 0.6, 20e6, 0, 100000},
        {"video above the share", 30e6, 0.6, 20e6, 0, 100000},
        {"estimate not a number", 0, 0.8, nan, 0, 100000},
    };
    for (const Case& c : cases) {
        BulkRateController controller = makeController();
        EXPECT_NEAR(controller.update(10000, c.videoRate, c.share, c.estimate, 0, 0), c.allowance, 1e-6) << c.name;
        EXPECT_NEAR(controller.rate, c.storedRate, 1e-6) << c.name;
    }
}

TEST(BulkRateController, TimesNearTheTopOfTheClockDoNotWrap) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    BulkRateController controller = makeController();
    controller.update(max - 10, 0, 0.8, plenty, 7000, 0); // halves to 2 Mb/s
    // lastActive + 1 s and lastEvaluation + round both lie beyond 2^64: neither idle nor a new round.
    controller.update(max - 1, 0, 0.8, plenty, 7000, 1000000);
    EXPECT_EQ(controller.rate, 2e6);
}

} // namespace
} // namespace druvel::transport
