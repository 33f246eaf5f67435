// The simulated link that the transport's loss and recovery tests run over.

#include "tests/support/LossyLink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace druvel::transport {
namespace {

Bytes numbered(std::uint32_t n) {
    return Bytes{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
                 static_cast<std::uint8_t>(n >> 24)};
}

std::uint32_t numberOf(const Bytes& datagram) {
    return static_cast<std::uint32_t>(datagram[0]) | static_cast<std::uint32_t>(datagram[1]) << 8 |
           static_cast<std::uint32_t>(datagram[2]) << 16 | static_cast<std::uint32_t>(datagram[3]) << 24;
}

// Sends `count` numbered datagrams 100 µs apart and collects every arrival.
std::vector<LossyLink::Delivery> run(LossyLink& link, std::uint32_t count) {
    for (std::uint32_t n = 0; n < count; ++n) {
        link.send(numbered(n), std::uint64_t{n} * 100);
    }
    return link.deliverDue(UINT64_MAX);
}

TEST(LossyLink, ACleanLinkDeliversEverythingOnceAfterItsDelayAndNotBefore) {
    LossyLink link(LinkProfile{.delay = 30000}, 1);
    link.send(Bytes{1, 2, 3}, 1000);
    link.send(Bytes{}, 1000);
    link.send(Bytes{4}, 1500);

    EXPECT_EQ(link.nextArrivalTime(), 31000u);
    EXPECT_TRUE(link.deliverDue(30999).empty());
    EXPECT_EQ(link.deliverDue(31000),
              (std::vector<LossyLink::Delivery>{{31000, Bytes{1, 2, 3}}, {31000, Bytes{}}}));
    EXPECT_EQ(link.inFlight(), 1u);
    EXPECT_EQ(link.deliverDue(40000), (std::vector<LossyLink::Delivery>{{31500, Bytes{4}}}));
    EXPECT_FALSE(link.nextArrivalTime());
    EXPECT_EQ(link.counters(), (LossyLink::Counters{.sent = 3, .delivered = 3}));
}

TEST(LossyLink, TheSameSeedGivesTheSameDeliveriesAndAnotherSeedDoesNot) {
    const LinkProfile profile{.delay = 10000, .jitter = 3000, .lossRate = 0.1, .burstRate = 0.01,
                              .meanBurstLength = 4, .reorderRate = 0.05, .reorderDelay = 5000,
                              .duplicateRate = 0.05};
    LossyLink a(profile, 7);
    LossyLink b(profile, 7);
    LossyLink c(profile, 8);
    const auto fromA = run(a, 2000);
    EXPECT_EQ(fromA, run(b, 2000));
    EXPECT_NE(fromA, run(c, 2000));
}

TEST(LossyLink, IndependentLossDropsAboutItsShare) {
    LossyLink link(LinkProfile{.lossRate = 0.1}, 3);
    const auto delivered = run(link, 20000);
    EXPECT_EQ(delivered.size() + link.counters().lost, 20000u);
    EXPECT_NEAR(static_cast<double>(link.counters().lost) / 20000, 0.1, 0.01);
}

TEST(LossyLink, BurstsLoseRunsOfConsecutiveDatagramsOfTheirMeanLength) {
    LossyLink link(LinkProfile{.burstRate = 0.01, .meanBurstLength = 8}, 5);
    const auto delivered = run(link, 50000);

    std::vector<bool> arrived(50000, false);
    for (const auto& delivery : delivered) {
        arrived[numberOf(delivery.datagram)] = true;
    }
    std::uint64_t bursts = 0;
    std::uint64_t lost = 0;
    for (std::size_t n = 0; n < arrived.size(); ++n) {
        if (!arrived[n]) {
            ++lost;
            if (n == 0 || arrived[n - 1]) {
                ++bursts;
            }
        }
    }
    EXPECT_EQ(lost, link.counters().lostInBursts);
    ASSERT_GT(bursts, 100u);
    EXPECT_NEAR(static_cast<double>(lost) / static_cast<double>(bursts), 8.0, 1.0);
}

TEST(LossyLink, JitterAndHoldingBackReorderButLoseNothing) {
    LossyLink link(LinkProfile{.delay = 10000, .jitter = 400, .reorderRate = 0.05, .reorderDelay = 20000}, 11);
    const auto delivered = run(link, 5000);
    ASSERT_EQ(delivered.size(), 5000u);

    std::uint64_t overtaken = 0;
    std::vector<bool> seen(5000, false);
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        const std::uint32_t n = numberOf(delivered[i].datagram);
        EXPECT_FALSE(seen[n]);
        seen[n] = true;
        if (i > 0 && numberOf(delivered[i - 1].datagram) > n) {
            ++overtaken;
        }
        EXPECT_GE(delivered[i].arrivalTime, std::uint64_t{n} * 100 + 10000);
        EXPECT_LE(delivered[i].arrivalTime, std::uint64_t{n} * 100 + 10000 + 400 + 20000);
        if (i > 0) {
            EXPECT_GE(delivered[i].arrivalTime, delivered[i - 1].arrivalTime);
        }
    }
    EXPECT_GT(overtaken, 500u);
    EXPECT_NEAR(static_cast<double>(link.counters().reordered) / 5000, 0.05, 0.015);
}

TEST(LossyLink, DuplicatesArriveAsIdenticalExtraCopies) {
    LossyLink link(LinkProfile{.jitter = 1000, .duplicateRate = 0.2}, 13);
    const auto delivered = run(link, 5000);
    EXPECT_EQ(delivered.size(), 5000u + link.counters().duplicated);
    EXPECT_NEAR(static_cast<double>(link.counters().duplicated) / 5000, 0.2, 0.03);

    std::vector<int> copies(5000, 0);
    for (const auto& delivery : delivered) {
        ASSERT_EQ(delivery.datagram.size(), 4u);
        ++copies[numberOf(delivery.datagram)];
    }
    for (const int count : copies) {
        EXPECT_TRUE(count == 1 || count == 2);
    }
}

TEST(LossyLink, ABlackoutLosesExactlyWhatIsSentInsideIt) {
    LossyLink link(LinkProfile{.delay = 50000, .blackouts = {{100000, 200000}, {300000, 300100}}}, 17);
    const auto delivered = run(link, 5000); // sent at 0 .. 499900

    std::vector<bool> arrived(5000, false);
    for (const auto& delivery : delivered) {
        arrived[numberOf(delivery.datagram)] = true;
    }
    for (std::uint32_t n = 0; n < 5000; ++n) {
        const std::uint64_t sentAt = std::uint64_t{n} * 100;
        const bool inside = (sentAt >= 100000 && sentAt < 200000) || sentAt == 300000;
        EXPECT_EQ(arrived[n], !inside) << n;
    }
    EXPECT_EQ(link.counters().lostInBlackouts, 1001u);
}

} // namespace
} // namespace druvel::transport
