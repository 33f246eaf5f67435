#include "protocol/ClientTimestamp.h"
#include "protocol/ConfigurationID.h"
#include "protocol/DisplayID.h"
#include "protocol/FrameNumber.h"
#include "protocol/HostTimestamp.h"
#include "protocol/InputSequence.h"
#include "protocol/StreamID.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <unordered_set>

namespace druvel::protocol {
namespace {

struct WrapCase {
    std::uint32_t x;
    std::uint32_t y;
    bool xNewer;
    bool xOlder;
    std::int64_t distance; // of x from y
};

constexpr std::uint32_t max32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t half32 = 0x80000000u;

const WrapCase wrap32Cases[] = {
    {0, max32, true, false, 1},
    {max32, 0, false, true, -1},
    {5, 3, true, false, 2},
    {3, 5, false, true, -2},
    {7, 7, false, false, 0},
    {0, half32, false, false, -2147483648LL},
    {half32, 0, false, false, -2147483648LL},
    {half32, 1, true, false, 2147483647},
    {1, half32, false, true, -2147483647},
    {half32 + 1, 0, false, true, -2147483647},
};

template <class Counter>
void expectWrapOrder32() {
    for (const auto& c : wrap32Cases) {
        SCOPED_TRACE(testing::Message() << "x=" << c.x << " y=" << c.y);
        const Counter x{c.x};
        const Counter y{c.y};
        EXPECT_EQ(x.isNewer(y), c.xNewer);
        EXPECT_EQ(x.isOlder(y), c.xOlder);
        EXPECT_EQ(x.distance(y), c.distance);
    }
}

TEST(WrapAroundOrder, FrameNumberOrdersModulo2To32) { expectWrapOrder32<FrameNumber>(); }
TEST(WrapAroundOrder, InputSequenceOrdersModulo2To32) { expectWrapOrder32<InputSequence>(); }

TEST(WrapAroundOrder, CountersAdvanceAcrossTheWrap) {
    EXPECT_EQ(FrameNumber{max32}.next(), FrameNumber{0});
    EXPECT_EQ(FrameNumber{max32}.advanced(5), FrameNumber{4});
    EXPECT_EQ(InputSequence{max32}.next(), InputSequence{0});
    EXPECT_EQ(InputSequence{10}.advanced(max32), InputSequence{9});
    // What `next` reaches is newer by exactly one.
    EXPECT_TRUE(FrameNumber{max32}.next().isNewer(FrameNumber{max32}));
    EXPECT_EQ(FrameNumber{max32}.next().distance(FrameNumber{max32}), 1);
}

TEST(WrapAroundOrder, ConfigurationIDOrdersModulo2To16) {
    struct Case {
        std::uint16_t x, y;
        bool xNewer, xOlder;
        std::int64_t distance;
    };
    const Case cases[] = {
        {0, 65535, true, false, 1},
        {65535, 0, false, true, -1},
        {0, 32768, false, false, -32768},
        {32768, 0, false, false, -32768},
        {32768, 1, true, false, 32767},
        {9, 9, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "x=" << c.x << " y=" << c.y);
        EXPECT_EQ(ConfigurationID{c.x}.isNewer(ConfigurationID{c.y}), c.xNewer);
        EXPECT_EQ(ConfigurationID{c.x}.isOlder(ConfigurationID{c.y}), c.xOlder);
        EXPECT_EQ(ConfigurationID{c.x}.distance(ConfigurationID{c.y}), c.distance);
    }
}

TEST(Timestamps, OrderAsPlainUnsignedNumbersWithoutWrap) {
    const HostTimestamp latest{std::numeric_limits<std::uint64_t>::max()};
    EXPECT_GT(latest, HostTimestamp{0});
    EXPECT_GT(latest, HostTimestamp{0x8000000000000000ULL});
    EXPECT_LT(HostTimestamp{1}, HostTimestamp{2});
    EXPECT_GT(ClientTimestamp{std::numeric_limits<std::uint64_t>::max()}, ClientTimestamp{1});
    EXPECT_LE(ClientTimestamp{3}, ClientTimestamp{3});
}

TEST(Identifiers, EqualAndHashByRawValue) {
    std::unordered_set<DisplayID> displays{DisplayID{1}, DisplayID{2}, DisplayID{1}};
    EXPECT_EQ(displays.size(), 2u);
    EXPECT_TRUE(displays.contains(DisplayID{2}));
    std::unordered_set<StreamID> streams{StreamID{0}, StreamID{255}};
    EXPECT_TRUE(streams.contains(StreamID{255}));
    EXPECT_NE(FrameNumber{1}, FrameNumber{2});
    EXPECT_EQ(std::hash<FrameNumber>{}(FrameNumber{7}), std::hash<FrameNumber>{}(FrameNumber{7}));
}

} // namespace
} // namespace druvel::protocol
