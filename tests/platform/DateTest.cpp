#include "platform/Date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace druvel::platform {
namespace {

TEST(Date, CountsSecondsFromTheStartOf2001) {
    // 2024-05-01 12:00:00 UTC.
    EXPECT_EQ(Date::fromUnixSeconds(1714564800.0), Date{736257600.0});
    EXPECT_EQ(Date{736257600.25}.unixSeconds(), 1714564800.25);
    EXPECT_EQ(Date::fromUnixSeconds(0.0).sinceReferenceDate, -978307200.0);
}

TEST(Date, NowReadsTheWallClock) {
    const double before = static_cast<double>(std::time(nullptr));
    const Date now = Date::now();
    const double after = static_cast<double>(std::time(nullptr));
    // time() truncates to whole seconds, so now lies in [before, after + 1).
    EXPECT_GE(now.unixSeconds(), before);
    EXPECT_LT(now.unixSeconds(), after + 1.0);
}

TEST(Date, OrdersByTimeAndHashesEqualValuesAlike) {
    EXPECT_LT(Date{1.0}, Date{1.5});
    EXPECT_GT(Date{-1.0}, Date{-2.0});
    EXPECT_EQ(Date{0.0}, Date{-0.0});
    EXPECT_EQ(std::hash<Date>{}(Date{0.0}), std::hash<Date>{}(Date{-0.0}));
    const Date nan{std::nan("")};
    EXPECT_NE(nan, nan);
    EXPECT_FALSE(nan < Date{0.0} || nan > Date{0.0});
}

} // namespace
} // namespace druvel::platform
