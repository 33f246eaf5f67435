#include "transport/ReplayWindow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace druvel::transport {
namespace {

TEST(ReplayWindow, AcceptsEachNumberOnceWithin2047BelowTheHighest) {
    ReplayWindow window;
    EXPECT_TRUE(window.isFresh(5000));
    EXPECT_TRUE(window.insert(5000));

    EXPECT_FALSE(window.isFresh(5000));
    EXPECT_FALSE(window.insert(5000));
    EXPECT_FALSE(window.isFresh(2952)); // 2048 below
    EXPECT_FALSE(window.insert(2952));

    EXPECT_TRUE(window.isFresh(2953)); // 2047 below
    EXPECT_TRUE(window.insert(2953));
    EXPECT_FALSE(window.isFresh(2953));
    EXPECT_FALSE(window.insert(2953));
    EXPECT_EQ(window.highest, 5000u);
}

TEST(ReplayWindow, JumpBeyondTheWindowForgetsEverythingBelowIt) {
    ReplayWindow window;
    for (std::uint64_t n = 4990; n <= 5000; ++n) {
        ASSERT_TRUE(window.insert(n));
    }
    ASSERT_TRUE(window.insert(9000));

    for (std::uint64_t n = 0; n < 6953; ++n) {
        ASSERT_FALSE(window.isFresh(n)) << n;
        ASSERT_FALSE(window.insert(n)) << n;
    }
    for (std::uint64_t n = 6953; n < 9000; ++n) {
        ASSERT_TRUE(window.isFresh(n)) << n;
        ASSERT_TRUE(window.insert(n)) << n;
        ASSERT_FALSE(window.isFresh(n)) << n;
    }
    EXPECT_FALSE(window.isFresh(9000));
}

TEST(ReplayWindow, ShortAdvanceClearsOnlyThePositionsItPasses) {
    ReplayWindow window;
    for (std::uint64_t n = 0; n < 2048; ++n) {
        ASSERT_TRUE(window.insert(n));
    }
    ASSERT_TRUE(window.insert(3000)); // reuses the ring positions of 2048..3000

    for (std::uint64_t n = 953; n < 2048; ++n) {
        ASSERT_FALSE(window.isFresh(n)) << n; // still in the window and seen
    }
    for (std::uint64_t n = 2048; n < 3000; ++n) {
        ASSERT_TRUE(window.isFresh(n)) << n; // never seen, although their bits were set before
    }
    EXPECT_FALSE(window.isFresh(952)); // 2048 below
}

TEST(ReplayWindow, WorksAtTheTopOfTheNumberRange) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    ReplayWindow window;
    ASSERT_TRUE(window.insert(max - 3000));
    ASSERT_TRUE(window.insert(max));
    EXPECT_FALSE(window.isFresh(max));
    EXPECT_TRUE(window.insert(max - 2047));
    EXPECT_FALSE(window.isFresh(max - 2048));
    EXPECT_FALSE(window.isFresh(max - 3000));
    EXPECT_FALSE(window.insert(0));
}

// The window must behave exactly like an unbounded set of accepted numbers limited to the 2048
// numbers at and below the highest one.
struct ReplayModel {
    std::set<std::uint64_t> seen;
    std::optional<std::uint64_t> highest;

    bool isFresh(std::uint64_t n) const {
        if (!highest || n > *highest) {
            return true;
        }
        return *highest - n <= 2047 && !seen.contains(n);
    }
    bool insert(std::uint64_t n) {
        if (!isFresh(n)) {
            return false;
        }
        seen.insert(n);
        if (!highest || n > *highest) {
            highest = n;
        }
        return true;
    }
};

std::vector<std::uint64_t> arrivalOrder(std::uint64_t seed, std::uint64_t start) {
    std::mt19937_64 random(seed);
    std::vector<std::uint64_t> arrivals;
    std::uint64_t next = start;
    for (int i = 0; i < 20000; ++i) {
        const auto roll = random() % 100;
        std::uint64_t n = next;
        if (roll < 60) {
            n = next++; // in order
        } else if (roll < 85) {
            n = next - std::min<std::uint64_t>(next - start, random() % 2600); // late, some too late
        } else if (roll < 95) {
            n = next + random() % 40; // early
        } else if (roll < 98) {
            next += 2000 + random() % 200; // a gap around the window size
            n = next;
        } else if (!arrivals.empty()) {
            n = arrivals[random() % arrivals.size()]; // an old duplicate
        }
        arrivals.push_back(n);
    }
    return arrivals;
}

TEST(ReplayWindow, MatchesASetModelOverRandomArrivalOrders) {
    const std::uint64_t starts[] = {0, 1u << 20, std::numeric_limits<std::uint64_t>::max() - (1u << 26)};
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        const std::uint64_t start = starts[seed % 3];
        ReplayWindow window;
        ReplayModel model;
        for (const std::uint64_t n : arrivalOrder(seed, start)) {
            ASSERT_EQ(window.isFresh(n), model.isFresh(n)) << "seed " << seed << " n " << n;
            ASSERT_EQ(window.insert(n), model.insert(n)) << "seed " << seed << " n " << n;
        }
        ASSERT_EQ(window.highest, model.highest);
    }
}

} // namespace
} // namespace druvel::transport
