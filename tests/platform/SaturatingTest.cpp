#include "platform/Saturating.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace druvel::platform {
namespace {

constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();
constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
constexpr auto i64min = std::numeric_limits<std::int64_t>::min();

// Usable in constant expressions, so deadline constants can be computed with them.
static_assert(saturatingAdd<std::uint64_t>(u64max, 1) == u64max);
static_assert(clampToInteger<std::uint16_t>(70000.0) == 65535);

TEST(Saturating, UnsignedArithmeticClampsAtBothEnds) {
    struct Case {
        std::uint64_t a, b, sum, difference, product;
    };
    const Case cases[] = {
        {2, 3, 5, 0, 6},
        {u64max, 1, u64max, u64max - 1, u64max},
        {u64max - 1, 1, u64max, u64max - 2, u64max - 1},
        {0, u64max, u64max, 0, 0},
        {1ULL << 32, 1ULL << 32, 1ULL << 33, 0, u64max},
        {u64max, u64max, u64max, 0, u64max},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(saturatingAdd(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(saturatingSub(c.a, c.b), c.difference) << c.a << " - " << c.b;
        EXPECT_EQ(saturatingMul(c.a, c.b), c.product) << c.a << " * " << c.b;
    }
}

TEST(Saturating, SignedArithmeticClampsTowardTheSideOfTheOverflow) {
    struct Case {
        std::int64_t a, b, sum, difference, product;
    };
    const Case cases[] = {
        {-7, 3, -4, -10, -21},
        {i64max, 1, i64max, i64max - 1, i64max},
        {i64min, -1, i64min, i64min + 1, i64max},
        {i64min, 1, i64min + 1, i64min, i64min},
        {i64max, -1, i64max - 1, i64max, -i64max},
        {0, i64min, i64min, i64max, 0},
        {-1, i64min, i64min, i64max, i64max},
        {i64max, i64max, i64max, 0, i64max},
        {i64min, i64max, -1, i64min, i64min},
        {1LL << 32, -(1LL << 32), 0, 1LL << 33, i64min},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(saturatingAdd(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(saturatingSub(c.a, c.b), c.difference) << c.a << " - " << c.b;
        EXPECT_EQ(saturatingMul(c.a, c.b), c.product) << c.a << " * " << c.b;
    }
}

TEST(Saturating, NarrowTypesClampAtTheirOwnBounds) {
    EXPECT_EQ(saturatingAdd<std::uint16_t>(65000, 1000), 65535);
    EXPECT_EQ(saturatingSub<std::uint32_t>(3, 5), 0u);
    EXPECT_EQ(saturatingMul<std::int32_t>(-70000, 70000), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(saturatingAdd<std::int8_t>(100, 100), 127);
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(FloatToInteger, ClampsTruncatesAndMapsNaN) {
    // 2^63 and 2^64 are the first doubles beyond int64 and uint64; the largest doubles below them
    // are 2^63 - 1024 and 2^64 - 2048.
    const double two63 = 9223372036854775808.0;
    const double two64 = 18446744073709551616.0;
    EXPECT_EQ(clampToInteger<std::int64_t>(nan), 0);
    EXPECT_EQ(clampToInteger<std::int64_t>(nan, -1), -1);
    EXPECT_EQ(clampToInteger<std::int64_t>(inf), i64max);
    EXPECT_EQ(clampToInteger<std::int64_t>(-inf), i64min);
    EXPECT_EQ(clampToInteger<std::int64_t>(two63), i64max);
    EXPECT_EQ(clampToInteger<std::int64_t>(-two63), i64min);
    EXPECT_EQ(clampToInteger<std::int64_t>(std::nextafter(two63, 0.0)), i64max - 1023);
    EXPECT_EQ(clampToInteger<std::int64_t>(-2.9), -2);
    EXPECT_EQ(clampToInteger<std::int64_t>(2.9), 2);
    EXPECT_EQ(clampToInteger<std::uint64_t>(two64), u64max);
    EXPECT_EQ(clampToInteger<std::uint64_t>(std::nextafter(two64, 0.0)), u64max - 2047);
    EXPECT_EQ(clampToInteger<std::uint64_t>(-0.5), 0u);
    EXPECT_EQ(clampToInteger<std::uint64_t>(-1e300), 0u);
    EXPECT_EQ(clampToInteger<std::uint64_t>(nan), 0u);
    EXPECT_EQ(clampToInteger<std::uint32_t>(4294967295.9), 4294967295u);
    EXPECT_EQ(clampToInteger<std::uint32_t>(4294967296.0), 4294967295u);
    EXPECT_EQ(clampToInteger<std::uint16_t>(-inf), 0);
    EXPECT_EQ(clampToInteger<std::uint16_t>(65535.5), 65535);
    EXPECT_EQ(clampToInteger<std::int16_t>(-32768.9), -32768);
    EXPECT_EQ(clampToInteger<std::int32_t>(-2147483649.0), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(clampToInteger<std::uint8_t>(255.99), 255);
}

TEST(FloatToInteger, ExactConversionAcceptsOnlyWholeNumbersInRange) {
    EXPECT_EQ(exactInteger<std::int64_t>(-9223372036854775808.0), i64min);
    EXPECT_EQ(exactInteger<std::int64_t>(9223372036854775808.0), std::nullopt);
    EXPECT_EQ(exactInteger<std::uint64_t>(18446744073709549568.0), u64max - 2047);
    EXPECT_EQ(exactInteger<std::uint64_t>(18446744073709551616.0), std::nullopt);
    EXPECT_EQ(exactInteger<std::uint16_t>(65535.0), 65535);
    EXPECT_EQ(exactInteger<std::uint16_t>(65536.0), std::nullopt);
    EXPECT_EQ(exactInteger<std::uint16_t>(-1.0), std::nullopt);
    EXPECT_EQ(exactInteger<std::uint16_t>(-0.5), std::nullopt);
    EXPECT_EQ(exactInteger<std::uint16_t>(-0.0), 0);
    EXPECT_EQ(exactInteger<std::int32_t>(-2147483648.0), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(exactInteger<std::int32_t>(-2147483649.0), std::nullopt);
    EXPECT_EQ(exactInteger<std::int32_t>(1.5), std::nullopt);
    EXPECT_EQ(exactInteger<std::int32_t>(nan), std::nullopt);
    EXPECT_EQ(exactInteger<std::int32_t>(inf), std::nullopt);
    EXPECT_EQ(exactInteger<std::int32_t>(-inf), std::nullopt);
    EXPECT_EQ(exactInteger<std::int8_t>(-128.0), -128);
}

} // namespace
} // namespace druvel::platform
