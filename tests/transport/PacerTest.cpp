#include "transport/Pacer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace druvel::transport {
namespace {

TEST(Pacer, StartsWithRoomForTwoDatagrams) {
    const Pacer pacer(100e6, 1000, 7000);
    EXPECT_EQ(pacer.budget, 2464);
    EXPECT_EQ(pacer.lastRefill, 7000u);
    EXPECT_EQ(pacer.nextSendTime(7000), 7000u);
}

TEST(Pacer, SavedBudgetIsCappedByTheBurstButNeverBelowTwoDatagrams) {
    struct Case {
        double rate;
        double ceiling;
    };
    const Case cases[] = {
        {100e6, 12500}, // 1 ms of 100 Mb/s
        {1e6, 2464}, // 1 ms would be 125 bytes: the two-datagram floor wins
    };
    for (const Case& c : cases) {
        Pacer pacer(c.rate, 1000, 0);
        pacer.refill(10000000);
        EXPECT_EQ(pacer.budget, c.ceiling) << c.rate;
        EXPECT_EQ(pacer.lastRefill, 10000000u);
    }
}

TEST(Pacer, RefillsAtTheRateAfterSending) {
    Pacer pacer(8e6, 1000, 0); // one byte per microsecond
    pacer.consume(3464);
    EXPECT_EQ(pacer.budget, -1000);
    EXPECT_EQ(pacer.nextSendTime(0), 1001u); // back at one byte

    pacer.refill(600);
    EXPECT_EQ(pacer.budget, -400);
    pacer.refill(600); // no time passed
    pacer.refill(500); // clock behind the last refill
    EXPECT_EQ(pacer.budget, -400);
    EXPECT_EQ(pacer.lastRefill, 600u);

    pacer.refill(1401);
    EXPECT_EQ(pacer.budget, 401);
    EXPECT_EQ(pacer.nextSendTime(1401), 1401u);
}

TEST(Pacer, NextSendTimeWhenTheBudgetIsExhausted) {
    Pacer pacer(8e6, 1000, 0);
    pacer.budget = -1000;
    EXPECT_EQ(pacer.nextSendTime(50), 1051u);
    pacer.budget = 0;
    EXPECT_EQ(pacer.nextSendTime(50), 51u);
    pacer.budget = -0.5; // 1.5 bytes take 1.5 µs: the time is rounded up
    EXPECT_EQ(pacer.nextSendTime(0), 2u);
}

TEST(Pacer, UnusableRatesPaceAtOneBitPerSecond) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    const double rates[] = {0, -5, std::nan("")};
    for (const double rate : rates) {
        Pacer pacer(rate, 1000, 0);
        pacer.budget = -1000;
        EXPECT_EQ(pacer.nextSendTime(0), 8008000000u) << rate; // 1001 bytes at 1 b/s
        EXPECT_EQ(pacer.nextSendTime(max - 10), max) << rate;

        pacer.refill(1000000); // one second earns one bit
        EXPECT_EQ(pacer.budget, -1000 + 0.125) << rate;
    }
}

TEST(Pacer, ExtremeValuesStayDefined) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();

    Pacer unlimited(std::numeric_limits<double>::infinity(), 1000, 0);
    unlimited.consume(1e9);
    unlimited.refill(1);
    EXPECT_EQ(unlimited.nextSendTime(1), 1u);

    Pacer poisoned(8e6, 1000, 0);
    poisoned.budget = std::nan("");
    poisoned.refill(10);
    EXPECT_EQ(poisoned.budget, 2464); // back at the ceiling instead of staying NaN

    Pacer deepDebt(8e6, 1000, 0);
    deepDebt.budget = -1e300;
    EXPECT_EQ(deepDebt.nextSendTime(5), max);
}

} // namespace
} // namespace druvel::transport
