#include "platform/Serial.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace druvel::platform {
namespace {

template <class T>
struct OrderCase {
    T x, y;
    std::int64_t distance; // of x from y
    bool newer;            // x newer than y
    bool older;            // x older than y
};

template <class T>
void expectOrder(const OrderCase<T>& c) {
    EXPECT_EQ(serialDistance(c.x, c.y), c.distance) << c.x << " from " << c.y;
    EXPECT_EQ(serialIsNewer(c.x, c.y), c.newer) << c.x << " newer than " << c.y;
    EXPECT_EQ(serialIsOlder(c.x, c.y), c.older) << c.x << " older than " << c.y;
}

TEST(Serial, ThirtyTwoBitOrderAcrossTheWrap) {
    const OrderCase<std::uint32_t> cases[] = {
        {0, 4294967295u, 1, true, false},
        {4294967295u, 0, -1, false, true},
        {5, 3, 2, true, false},
        {3, 5, -2, false, true},
        {7, 7, 0, false, false},
        // Exactly half-way apart: unordered both ways, distance -2^31 both ways.
        {0, 2147483648u, -2147483648LL, false, false},
        {2147483648u, 0, -2147483648LL, false, false},
        // One step short of half-way is still ordered.
        {2147483647u, 0, 2147483647, true, false},
        {0, 2147483647u, -2147483647, false, true},
        {2147483648u, 1, 2147483647, true, false},
    };
    for (const auto& c : cases) {
        expectOrder(c);
    }
}

TEST(Serial, SixteenBitOrderAcrossTheWrap) {
    const OrderCase<std::uint16_t> cases[] = {
        {0, 65535, 1, true, false},
        {65535, 0, -1, false, true},
        {100, 40000, 25636, true, false},
        {40000, 100, -25636, false, true},
        {0, 32768, -32768, false, false},
        {32768, 0, -32768, false, false},
        {32767, 0, 32767, true, false},
        {9, 9, 0, false, false},
    };
    for (const auto& c : cases) {
        expectOrder(c);
    }
}

TEST(Serial, AdvancingWrapsModuloTheWidth) {
    EXPECT_EQ(serialNext<std::uint32_t>(4294967295u), 0u);
    EXPECT_EQ(serialNext<std::uint16_t>(65535), 0);
    EXPECT_EQ(serialAdvanced<std::uint32_t>(4294967290u, 10), 4u);
    EXPECT_EQ(serialAdvanced<std::uint16_t>(65530, 10), 4);
    EXPECT_TRUE(serialIsNewer(serialNext<std::uint32_t>(4294967295u), 4294967295u));
}

} // namespace
} // namespace druvel::platform
