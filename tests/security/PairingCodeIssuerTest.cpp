#include "security/DefaultPairingCodeIssuer.h"
#include "tests/support/FakeMonotonicClock.h"
#include "tests/support/ScriptedRandomSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace druvel::security {
namespace {

using testsupport::FakeMonotonicClock;
using testsupport::ScriptedRandomSource;

constexpr std::uint64_t second = 1'000'000;
constexpr std::uint64_t start = 5'000 * second;

// An issuer as the host builds it (120 s window, 300 s lockout, 5 failures) on a clock the test moves.
class PairingCodeIssuerTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeMonotonicClock> clock = std::make_shared<FakeMonotonicClock>(start);
    std::shared_ptr<ScriptedRandomSource> random = std::make_shared<ScriptedRandomSource>();
    DefaultPairingCodeIssuer issuer{clock, random, 120, 300, 5};

    void fail(int times) {
        for (int i = 0; i < times; ++i) {
            issuer.recordFailure();
        }
    }

    // The value of a code, or -1 for none (codes have no text form of their own).
    static std::int64_t valueOf(const std::optional<PairingCode>& code) {
        return code ? static_cast<std::int64_t>(code->value) : -1;
    }
};

TEST_F(PairingCodeIssuerTest, StoresDurationsInMicroseconds) {
    EXPECT_EQ(issuer.windowMicroseconds(), 120 * second);
    EXPECT_EQ(issuer.lockoutMicroseconds(), 300 * second);
    EXPECT_EQ(issuer.maxFailures(), 5);
    EXPECT_FALSE(issuer.hasActiveCode());
    EXPECT_FALSE(issuer.isLockedOut());
    EXPECT_FALSE(issuer.consume().has_value());
}

TEST_F(PairingCodeIssuerTest, CodeIsValidUntilTheWindowEnds) {
    struct Row {
        std::uint64_t elapsed;
        bool handedOut;
    };
    for (const Row row : {Row{0, true}, Row{119'999'999, true}, Row{120'000'000, false}, Row{500 * second, false}}) {
        SCOPED_TRACE(row.elapsed);
        clock->set(start);
        random->queue({0x39, 0x30, 0x00, 0x00}); // 12345
        ASSERT_EQ(valueOf(issuer.issue()), 12345);
        clock->advance(row.elapsed);
        EXPECT_EQ(issuer.hasActiveCode(), row.handedOut);
        EXPECT_EQ(valueOf(issuer.consume()), row.handedOut ? 12345 : -1);
        // Handed out or expired, the code is gone either way.
        EXPECT_FALSE(issuer.consume().has_value());
        EXPECT_FALSE(issuer.hasActiveCode());
    }
}

TEST_F(PairingCodeIssuerTest, ConsumeHandsTheCodeOutOnce) {
    ASSERT_TRUE(issuer.issue().has_value());
    EXPECT_TRUE(issuer.hasActiveCode());
    EXPECT_TRUE(issuer.consume().has_value());
    EXPECT_FALSE(issuer.hasActiveCode());
    EXPECT_FALSE(issuer.consume().has_value());
}

TEST_F(PairingCodeIssuerTest, IssueReplacesAnEarlierCode) {
    random->queue({0x01, 0x00, 0x00, 0x00});
    random->queue({0x02, 0x00, 0x00, 0x00});
    ASSERT_EQ(valueOf(issuer.issue()), 1);
    clock->advance(100 * second);
    ASSERT_EQ(valueOf(issuer.issue()), 2);
    // The new code has a window of its own, counted from its issue.
    clock->advance(100 * second);
    EXPECT_EQ(valueOf(issuer.consume()), 2);
}

TEST_F(PairingCodeIssuerTest, RevokeDropsTheCodeButKeepsTheFailureCount) {
    fail(4);
    ASSERT_TRUE(issuer.issue().has_value());
    issuer.revoke();
    EXPECT_FALSE(issuer.hasActiveCode());
    EXPECT_FALSE(issuer.consume().has_value());
    fail(1);
    EXPECT_TRUE(issuer.isLockedOut());
}

TEST_F(PairingCodeIssuerTest, FifthFailureLocksPairingOut) {
    ASSERT_TRUE(issuer.issue().has_value());
    fail(4);
    EXPECT_TRUE(issuer.hasActiveCode());
    EXPECT_FALSE(issuer.isLockedOut());
    EXPECT_EQ(issuer.lockoutRemainingSeconds(), 0);

    fail(1);
    EXPECT_FALSE(issuer.hasActiveCode());
    EXPECT_FALSE(issuer.consume().has_value());
    EXPECT_TRUE(issuer.isLockedOut());
    EXPECT_EQ(issuer.lockoutRemainingSeconds(), 300);
    EXPECT_FALSE(issuer.issue().has_value());
    EXPECT_FALSE(issuer.hasActiveCode());
}

TEST_F(PairingCodeIssuerTest, LockoutRemainingSecondsRoundsUp) {
    fail(5);
    const std::uint64_t lockedUntil = start + 300 * second;
    struct Row {
        std::uint64_t remaining;
        std::int64_t seconds;
        bool lockedOut;
    };
    for (const Row row : {Row{300 * second, 300, true}, Row{299'500'000, 300, true}, Row{299 * second, 299, true},
                          Row{200'000, 1, true}, Row{1, 1, true}, Row{0, 0, false}}) {
        SCOPED_TRACE(row.remaining);
        clock->set(lockedUntil - row.remaining);
        EXPECT_EQ(issuer.lockoutRemainingSeconds(), row.seconds);
        EXPECT_EQ(issuer.isLockedOut(), row.lockedOut);
    }
    // Over: a code can be issued again.
    EXPECT_TRUE(issuer.issue().has_value());
    EXPECT_TRUE(issuer.hasActiveCode());
}

TEST_F(PairingCodeIssuerTest, FailureCountStartsAgainAfterALockout) {
    fail(5);
    clock->advance(300 * second);
    EXPECT_FALSE(issuer.isLockedOut());
    fail(4);
    EXPECT_FALSE(issuer.isLockedOut());
    fail(1);
    EXPECT_TRUE(issuer.isLockedOut());
    EXPECT_EQ(issuer.lockoutRemainingSeconds(), 300);
}

TEST_F(PairingCodeIssuerTest, FailureDuringALockoutRestartsIt) {
    fail(5);
    clock->advance(200 * second);
    EXPECT_EQ(issuer.lockoutRemainingSeconds(), 100);
    fail(1);
    EXPECT_EQ(issuer.lockoutRemainingSeconds(), 300);
    clock->advance(299 * second);
    EXPECT_TRUE(issuer.isLockedOut());
    clock->advance(1 * second);
    EXPECT_FALSE(issuer.isLockedOut());
}

TEST_F(PairingCodeIssuerTest, ResetClearsFailuresAndCodeButNotARunningLockout) {
    // Outside a lockout: four failures are forgotten.
    ASSERT_TRUE(issuer.issue().has_value());
    fail(4);
    issuer.reset();
    EXPECT_FALSE(issuer.hasActiveCode());
    fail(4);
    EXPECT_FALSE(issuer.isLockedOut());

    // During a lockout: it runs to its end, and afterwards the count starts from zero.
    fail(1);
    ASSERT_TRUE(issuer.isLockedOut());
    clock->advance(10 * second);
    issuer.reset();
    EXPECT_TRUE(issuer.isLockedOut());
    EXPECT_EQ(issuer.lockoutRemainingSeconds(), 290);
    EXPECT_FALSE(issuer.issue().has_value());
    clock->advance(290 * second);
    EXPECT_FALSE(issuer.isLockedOut());
    fail(4);
    EXPECT_FALSE(issuer.isLockedOut());
}

TEST_F(PairingCodeIssuerTest, DrawsTwentyBitsAndRejectsValuesAboveTheSixDigits) {
    struct Row {
        Bytes bytes;
        std::int64_t value;
    };
    const Row rows[] = {
        {{0x3F, 0x42, 0x0F, 0x00}, 999'999},
        {{0x01, 0x00, 0xF0, 0xAB}, 1},          // high nibble of byte 2 and byte 3 unused
        {{0x00, 0x00, 0x00, 0xFF}, 0},
        {{0x39, 0x30, 0x00, 0x00}, 12'345},
        {{0x20, 0xA1, 0x07, 0x00}, 500'000},
    };
    for (const Row& row : rows) {
        random->queue(row.bytes);
        EXPECT_EQ(issuer.drawCode().value, row.value);
    }
    EXPECT_EQ(random->requests(), std::vector<std::size_t>(std::size(rows), 4));
}

TEST_F(PairingCodeIssuerTest, DrawsAgainWhileTheValueIsAboveTheSixDigits) {
    random->queue({0x40, 0x42, 0x0F, 0x00}); // 1,000,000
    random->queue({0xFF, 0xFF, 0xFF, 0xFF}); // 1,048,575
    random->queue({0x07, 0x00, 0x00, 0x00});
    EXPECT_EQ(valueOf(issuer.issue()), 7);
    EXPECT_EQ(random->requests().size(), 3u);
}

TEST_F(PairingCodeIssuerTest, VeryLongDurationsStayInTheFutureInsteadOfWrapping) {
    // The longest durations that still count in 64-bit microseconds, on a clock far from zero: the
    // deadlines are pinned at the end of the clock rather than wrapping into the past.
    constexpr std::int64_t longest = std::numeric_limits<std::uint64_t>::max() / second;
    clock->set(std::numeric_limits<std::uint64_t>::max() / 2);
    DefaultPairingCodeIssuer longIssuer(clock, random, longest, longest, 1);
    ASSERT_TRUE(longIssuer.issue().has_value());
    EXPECT_TRUE(longIssuer.hasActiveCode());
    longIssuer.recordFailure();
    EXPECT_TRUE(longIssuer.isLockedOut());
    EXPECT_EQ(longIssuer.lockoutRemainingSeconds(),
              static_cast<std::int64_t>((std::numeric_limits<std::uint64_t>::max() / 2 + 1 + second - 1) / second));
}

TEST_F(PairingCodeIssuerTest, ConcurrentConsumersGetTheCodeOnce) {
    ASSERT_TRUE(issuer.issue().has_value());
    std::atomic<int> handedOut{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            if (issuer.consume()) {
                handedOut.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(handedOut.load(), 1);
}

using PairingCodeIssuerDeathTest = PairingCodeIssuerTest;

TEST_F(PairingCodeIssuerDeathTest, ProgrammingErrorsStopTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr std::int64_t tooLong = std::numeric_limits<std::uint64_t>::max() / second + 1;
    EXPECT_DEATH(DefaultPairingCodeIssuer(clock, random, -1, 300, 5), "window");
    EXPECT_DEATH(DefaultPairingCodeIssuer(clock, random, 120, -1, 5), "lockout");
    EXPECT_DEATH(DefaultPairingCodeIssuer(clock, random, tooLong, 300, 5), "window");
    EXPECT_DEATH(DefaultPairingCodeIssuer(clock, random, 120, tooLong, 5), "lockout");
    random->queue({0x01, 0x02, 0x03});
    EXPECT_DEATH(issuer.drawCode(), "wrong number of bytes");
}

TEST(PairingCode, ComparesByValueAndWipesWhatItLeaves) {
    EXPECT_EQ(PairingCode(42), PairingCode(42));
    EXPECT_NE(PairingCode(42), PairingCode(43));
    PairingCode source(123456);
    PairingCode moved(std::move(source));
    EXPECT_EQ(moved.value, 123456u);
    EXPECT_EQ(source.value, 0u); // NOLINT(bugprone-use-after-move): the wipe is what is tested
    EXPECT_EQ(::testing::PrintToString(moved), "PairingCode(<redacted>)");
}

} // namespace
} // namespace druvel::security
