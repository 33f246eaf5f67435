#include "transport/RateWindow.h"

#include <gtest/gtest.h>

#include <limits>

namespace druvel::transport {
namespace {

TEST(RateWindow, BucketCountsUntilItsEndLeavesTheWindow) {
    RateWindow window(1000000, 100000);
    window.add(50000, 700);
    window.add(80000, 300);
    ASSERT_EQ(window.buckets.size(), 1u);
    EXPECT_EQ(window.buckets.front(), (RateWindow::Bucket{0, 1000}));

    window.prune(1099999);
    EXPECT_EQ(window.total(), 1000);
    window.prune(1100000);
    EXPECT_EQ(window.total(), 0);
    EXPECT_TRUE(window.buckets.empty());
}

TEST(RateWindow, OlderBucketsExpireOneByOne) {
    RateWindow window(1000000, 100000);
    window.add(0, 1);
    window.add(100000, 2);
    window.add(250000, 4);
    window.add(299999, 8);
    EXPECT_EQ(window.buckets.size(), 3u);

    struct Case {
        std::uint64_t now;
        double total;
    };
    const Case cases[] = {{1099999, 15}, {1100000, 14}, {1199999, 14}, {1200000, 12}, {1300000, 0}};
    for (const Case& c : cases) {
        window.prune(c.now);
        EXPECT_EQ(window.total(), c.total) << c.now;
    }
}

TEST(RateWindow, AddingPrunesAndRateUsesTheFullWindow) {
    RateWindow acked(150000, 10000);
    acked.add(0, 1500);
    // Not yet filled: still divided by the whole 150 ms.
    EXPECT_DOUBLE_EQ(acked.ratePerSecond(), 10000);

    acked.add(165000, 3000); // the bucket at 0 ended at 10000, before 165000 - 150000
    EXPECT_EQ(acked.total(), 3000);
    EXPECT_DOUBLE_EQ(acked.ratePerSecond(), 20000);
}

TEST(RateWindow, TimesAtTheTopOfTheClockDoNotWrap) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    RateWindow window(1000000, 100000);
    window.add(max - 5, 10);
    window.add(max, 5);
    EXPECT_EQ(window.total(), 15); // the last bucket's end lies beyond 2^64 and still counts
}

TEST(RateWindow, DegenerateWidthsGiveDefinedResults) {
    RateWindow zeroBucket(1000, 0);
    zeroBucket.add(10, 1);
    zeroBucket.add(10, 1);
    EXPECT_EQ(zeroBucket.total(), 2);

    RateWindow zeroWindow(0, 10);
    zeroWindow.add(5, 100);
    EXPECT_EQ(zeroWindow.ratePerSecond(), 0);
}

} // namespace
} // namespace druvel::transport
