// The budget of handshake work shared fairly by source address, and the keys addresses share it under.
// (The host's work under sustained floods is in HandshakeFloodTest.)

#include "transport/HandshakeAdmission.h"
#include "transport/HandshakeBudget.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace druvel::transport {
namespace {

constexpr std::uint64_t ms = 1000;
constexpr std::uint64_t second = 1000 * ms;

TEST(HandshakeBudgetTest, AnAddressAskingWithoutPauseGetsItsShareAndAQuietOneStillFindsItsOwn) {
    HandshakeBudget budget(1000, 20 * ms, 64);
    std::map<std::string, std::size_t> granted;
    // Three seconds: the flooder asks 10,000 times a second, the quiet address once every 100 ms.
    for (std::uint64_t now = 0; now < 3 * second; now += 100) {
        granted["flood"] += budget.take("flood", now) ? 1 : 0;
        if (now % (100 * ms) == 0) {
            granted["quiet"] += budget.take("quiet", now) ? 1 : 0;
        }
    }
    EXPECT_EQ(granted["quiet"], 30u);
    // What the quiet one leaves of 1,000 a second, less the fifth of a share that the level keeps for
    // newcomers (1,000 / 1.21, the quiet one counting for a hundredth): never the whole budget.
    const double level = 1000 / (1.01 + FairShares<int>::newcomerShare);
    EXPECT_GE(static_cast<double>(granted["flood"]), 3 * level - 30);
    EXPECT_LE(static_cast<double>(granted["flood"]), 3 * level + 30);
}

TEST(HandshakeBudgetTest, ManyAddressesTogetherGetNoMoreThanTheBudgetAndTheTableStaysBounded) {
    HandshakeBudget budget(1000, 20 * ms, 64);
    std::size_t granted = 0;
    std::uint32_t address = 0;
    // 20,000 a second, every one from an address not seen before: the table turns over every 64.
    for (std::uint64_t now = 0; now < 2 * second; now += 50) {
        granted += budget.take("10.0." + std::to_string(address / 256) + "." + std::to_string(address % 256), now) ? 1 : 0;
        address += 1;
        ASSERT_LE(budget.addressCount(), 64u);
    }
    // The host's own bucket: 1,000 a second plus its burst of 20 ms.
    EXPECT_LE(granted, 2020u);
    EXPECT_GE(granted, 1900u);
    // A new address still gets a share while the table is full.
    EXPECT_TRUE(budget.take("192.0.2.1", 2 * second + 10 * ms));
}

// Within a group, addresses share its part in turn: a neighbour in the phone's /64 asking without
// pause leaves the phone as much as a device with an IPv4 address of its own would.
TEST(HandshakeBudgetTest, ANeighbourInTheSameGroupTakesNoMoreThanAnotherGroupWould) {
    struct Row {
        const char* name;
        ShareKey flood;
        ShareKey phone;
    };
    for (const Row& row : {Row{"own IPv4 address", {"192.0.2.9", "192.0.2.9"}, {"192.0.2.7", "192.0.2.7"}},
                           Row{"same /64", {"2001:db8:1:2::/64", "2001:db8:1:2::99"}, {"2001:db8:1:2::/64", "2001:db8:1:2::7"}}}) {
        HandshakeBudget budget(1000, 20 * ms, 64);
        std::size_t phone = 0;
        std::size_t flood = 0;
        // Two seconds: the neighbour asks 10,000 times a second, the phone 400 times.
        for (std::uint64_t now = 0; now < 2 * second; now += 100) {
            flood += budget.take(row.flood, now) ? 1 : 0;
            if (now % (2500) == 0) {
                phone += budget.take(row.phone, now) ? 1 : 0;
            }
        }
        EXPECT_EQ(phone, 800u) << row.name;
        EXPECT_LE(flood, 1300u) << row.name;
    }
}

// A device may hold any number of addresses in the phone's /64 (privacy addresses, or added ones) and
// ask from each in turn, new ones and ones the table let go of returning, up to 80,000 times a second. Together they take no more
// than one address asking without pause would, the phone's address that asks now and then keeps its
// part, and a new phone in that /64 gets a unit within two asks (the first, and the one after the
// retry it honours).
TEST(HandshakeBudgetTest, ManyAddressesOfOneDeviceInAGroupTakeNoMoreThanOneAddressWould) {
    struct Outcome {
        std::size_t flood = 0;
        std::size_t phone = 0;
        std::size_t phoneAsks = 0;
        std::optional<std::size_t> newPhoneAsks; // asks until the new phone's first unit
        // The new phone goes on asking every 500 ms, as it would after each retry datagram: its asks
        // after the first that got a unit. Each finds its own part, kept across the gap.
        std::size_t newPhoneLater = 0;
        std::size_t newPhoneAsked = 0;
    };
    const std::string prefix = "2001:db8:1:2::";
    // `perTick` flood asks every 100 µs.
    const auto run = [&](std::size_t addresses, std::size_t perTick = 1) {
        HandshakeBudget budget(1000, 20 * ms, 64);
        Outcome outcome;
        std::size_t& newPhoneAsked = outcome.newPhoneAsked;
        std::size_t next = 0;
        // Four seconds: the device asks 10,000 times a second from its addresses in turn (each of
        // 20,000 returns after two seconds, long after the table let it go); the phone every 100 ms
        // from the start; a new phone from 1.5 s on, every 500 ms.
        for (std::uint64_t now = 0; now < 4 * second; now += 100) {
            if (now % (100 * ms) == 0) {
                outcome.phoneAsks += 1;
                outcome.phone += budget.take(ShareKey{prefix + "/64", prefix + "7"}, now) ? 1 : 0;
            }
            if (now >= 1500 * ms && now % (500 * ms) == 0) {
                newPhoneAsked += 1;
                if (budget.take(ShareKey{prefix + "/64", prefix + "8"}, now)) {
                    outcome.newPhoneAsks = outcome.newPhoneAsks.value_or(newPhoneAsked);
                    outcome.newPhoneLater += newPhoneAsked > 1 ? 1 : 0;
                }
            }
            for (std::size_t k = 0; k < perTick; ++k) {
                const std::size_t a = next++ % addresses;
                const std::string address = prefix + "1:" + std::to_string(a / 65536) + ":" + std::to_string(a % 65536);
                outcome.flood += budget.take(ShareKey{prefix + "/64", address}, now) ? 1 : 0;
            }
        }
        return outcome;
    };

    const Outcome one = run(1);
    // The last row: 80,000 asks a second from 100,000 addresses, 40,000 of them between two asks of
    // the new phone, so its address must stay held across the gap for its own part to count.
    struct Flood {
        std::size_t addresses;
        std::size_t perTick;
    };
    for (const Flood flood : {Flood{1, 1}, Flood{9, 1}, Flood{64, 1}, Flood{20000, 1}, Flood{100000, 8}}) {
        const std::size_t addresses = flood.addresses;
        const Outcome outcome = run(addresses, flood.perTick);
        std::printf("[budget] %6zu addresses, %5zu a second: device %zu units, phone %zu of %zu, new phone after %zu asks\n",
                    addresses, flood.perTick * 10000, outcome.flood, outcome.phone, outcome.phoneAsks,
                    outcome.newPhoneAsks.value_or(0));
        EXPECT_EQ(outcome.phone, outcome.phoneAsks) << addresses << " addresses";
        ASSERT_TRUE(outcome.newPhoneAsks) << addresses << " addresses: the new phone was kept out";
        EXPECT_LE(*outcome.newPhoneAsks, 2u) << addresses << " addresses";
        EXPECT_EQ(outcome.newPhoneLater, outcome.newPhoneAsked - 1) << addresses << " addresses";
        // One address's figure, give or take the bursts of the shared parts.
        EXPECT_LE(outcome.flood, one.flood + 2 * 20) << addresses << " addresses";
    }
    // And one address asking without pause gets half of the group's share beside the phone, a third
    // once the new phone asks too (from 1.5 s on): the group alone asking, its share is 1,000 a second
    // less the fifth of a share the level keeps for newcomers, and so some 625 + 695 units, give or
    // take the bursts.
    const double share = 1000 / (1 + FairShares<int>::newcomerShare);
    EXPECT_GE(static_cast<double>(one.flood), share * (1.5 / 2 + 2.5 / 3));
    EXPECT_LE(static_cast<double>(one.flood), share * (1.5 / 2 + 2.5 / 3) + 150);
}

// A phone that got the retry datagram asks again half a second later. Its address must still be held
// then, with what its own part accrued, though 40,000 other addresses of its /64 asked in between (a
// flood of 80,000 a second) and left the arrivals part empty; after a quiet second it is new again.
TEST(HandshakeBudgetTest, AnAddressKeepsItsPartAcrossARetryGapUnderAFloodOfAddressesAndIsNewAfterAQuietSecond) {
    const std::string prefix = "2001:db8:1:2::";
    HandshakeBudget budget(1000, 20 * ms, 64);
    const ShareKey phone{prefix + "/64", prefix + "7"};
    std::size_t next = 0;
    // 80,000 a second from ever new addresses, up to `until`, and then as many again at that instant
    // as it takes to empty the arrivals part.
    std::uint64_t now = 0;
    const auto floodUntil = [&](std::uint64_t until) {
        for (; now < until; now += 12) {
            (void)budget.take(ShareKey{prefix + "/64", prefix + "1:" + std::to_string(next++)}, now);
        }
        for (int i = 0; i < 64; ++i) {
            (void)budget.take(ShareKey{prefix + "/64", prefix + "1:" + std::to_string(next++)}, now);
        }
    };
    floodUntil(1 * second);
    EXPECT_FALSE(budget.take(phone, now)) << "the arrivals part should be empty";
    floodUntil(1500 * ms);
    EXPECT_GE(budget.groupedAddressCount(), 40000u);
    EXPECT_TRUE(budget.take(phone, now)) << "the phone's address was let go across its retry gap";
    floodUntil(3 * second);
    EXPECT_FALSE(budget.take(phone, now)) << "an address quiet for a second and a half is new again";
    // The table holds about a second of addresses, not every one it ever saw.
    EXPECT_LE(budget.groupedAddressCount(), 80000u + 64u);
}

// An address's own part can be small: here 300 others of its /64 each ask at about theirs, and the
// parts that others share are kept empty by an address asking without pause and by new addresses.
// A phone resending every quarter of a second keeps what its part accrues between its asks and has a
// unit of its own within a few of them; an address asking every 100 ms, faster than any client
// resends, loses it at each ask and gets nothing of its own.
TEST(HandshakeBudgetTest, AnAddressAskingAtAPhonesPaceKeepsWhatItsPartAccruedAndOneAskingFasterDoesNot) {
    const std::string prefix = "2001:db8:1:2::";
    const auto key = [&](const std::string& address) { return ShareKey{prefix + "/64", prefix + address}; };
    struct Row {
        std::uint64_t every;
        bool getsAUnit;
    };
    for (const Row row : {Row{250 * ms, true}, Row{500 * ms, true}, Row{100 * ms, false}}) {
        HandshakeBudget budget(1000, 20 * ms, 64);
        std::size_t fresh = 0;
        std::optional<std::uint64_t> granted;
        for (std::uint64_t now = 0; now < 6 * second; now += 500) {
            if (now % ms == 0) {
                (void)budget.take(key("f:1"), now); // without pause
                (void)budget.take(key("n:" + std::to_string(fresh++)), now); // a new address each time
            }
            // 300 addresses, each every 400 ms, one every half millisecond from the start of each period.
            if (const std::uint64_t phase = now % (400 * ms); phase < 300 * 500) {
                (void)budget.take(key("s:" + std::to_string(phase / 500)), now);
            }
            if (now >= 2 * second && !granted && (now - 2 * second) % row.every == 0 && budget.take(key("7"), now)) {
                granted = now - 2 * second;
            }
        }
        std::printf("[budget] asking every %llu ms: %s\n", static_cast<unsigned long long>(row.every / ms),
                    granted ? ("a unit after " + std::to_string(*granted / ms) + " ms").c_str() : "no unit in 4 s");
        if (row.getsAUnit) {
            ASSERT_TRUE(granted) << "asking every " << row.every / ms << " ms";
            EXPECT_LE(*granted, 4 * row.every) << "asking every " << row.every / ms << " ms";
        } else {
            EXPECT_FALSE(granted) << "asking every " << row.every / ms << " ms";
        }
    }
}

// The budget of answers to other endpoints keeps half of the host's burst for networks that ask
// within their fair level. Copies of one message from 20,000 spoofed addresses at 40,000 a second,
// spread over other networks or all from the phone's own /24, leave the phone's address, resending
// every quarter of a second, an answer within a few of its sends once the copiers are known; copies
// never get more than the budget.
TEST(HandshakeBudgetTest, CopiesFromManySpoofedAddressesLeaveThePhonesAddressItsPartOfTheAnswers) {
    struct Row {
        const char* name;
        std::function<std::string(std::size_t)> source; // of copy i
    };
    const std::vector<Row> rows = {
        {"from other networks", [](std::size_t i) { return "10." + std::to_string(i / 250 % 80) + "." + std::to_string(i % 250) + ".1"; }},
        {"from the phone's /24", [](std::size_t i) { return "192.168.1." + std::to_string(100 + i % 150); }},
    };
    for (const Row& row : rows) {
        HandshakeBudget budget(1000, 20 * ms, HandshakeAdmission::maxAnswerShareGroups,
                               HandshakeBudget::Reserve::forGroupsWithinTheLevel);
        std::size_t copies = 0;
        std::size_t answered = 0;
        std::vector<std::uint64_t> phone; // when the phone's sends got an answer
        for (std::uint64_t now = 0; now < 4 * second; now += 25) {
            answered += budget.take(HandshakeAdmission::answerShareKey(row.source(copies++ % 20000)), now) ? 1 : 0;
            if (now >= 1 * second && now % (250 * ms) == 0 && budget.take(HandshakeAdmission::answerShareKey("192.168.1.20"), now)) {
                phone.push_back(now);
            }
        }
        std::printf("[budget] copies %s: %zu of %zu answered; the phone's sends answered at:", row.name, answered, copies);
        for (const std::uint64_t t : phone) {
            std::printf(" %llu", static_cast<unsigned long long>(t / ms));
        }
        std::printf(" ms\n");
        EXPECT_LE(static_cast<double>(answered), 4 * (1000 + TokenBucket::burstUnits(1000, 20 * ms))) << row.name;
        ASSERT_FALSE(phone.empty()) << row.name;
        EXPECT_LE(phone.front(), 1 * second + 750 * ms) << row.name;
    }
}

TEST(HandshakeAdmissionTest, AddressesShareUnderTheirIPv6Slash64WithLinkLocalScopeOrAsTheyAre) {
    struct Row {
        const char* source;
        ShareKey key;
    };
    for (const Row& row : {Row{"192.0.2.7", {"192.0.2.7", "192.0.2.7"}},
                           Row{"[2001:db8:1:2:aaaa:bbbb:cccc:dddd]", {"2001:db8:1:2::/64", "2001:db8:1:2:aaaa:bbbb:cccc:dddd"}},
                           Row{"[2001:db8:1:2::1]", {"2001:db8:1:2::/64", "2001:db8:1:2::1"}},
                           Row{"[fe80::1%eth0]", {"fe80::/64%eth0", "fe80::1%eth0"}},
                           Row{"[fe80::1%eth1]", {"fe80::/64%eth1", "fe80::1%eth1"}},
                           Row{"[fe80::2:1%3]", {"fe80::/64%3", "fe80::2:1%3"}},
                           Row{"[2001:db8:1:3::1]", {"2001:db8:1:3::/64", "2001:db8:1:3::1"}},
                           Row{"fake", {"fake", "fake"}}}) {
        EXPECT_EQ(HandshakeAdmission::shareKey(row.source), row.key) << row.source;
    }
    // Answers to other endpoints share by IPv4 /24 instead: copies from thousands of spoofed addresses
    // elsewhere do not make thousands of groups beside the phone's network.
    for (const Row& row : {Row{"192.0.2.7", {"192.0.2.0/24", "192.0.2.7"}},
                           Row{"10.9.250.1", {"10.9.250.0/24", "10.9.250.1"}},
                           Row{"[2001:db8:1:2::1]", {"2001:db8:1:2::/64", "2001:db8:1:2::1"}},
                           Row{"[fe80::1%eth0]", {"fe80::/64%eth0", "fe80::1%eth0"}},
                           Row{"fake", {"fake", "fake"}}}) {
        EXPECT_EQ(HandshakeAdmission::answerShareKey(row.source), row.key) << row.source;
    }
}

} // namespace
} // namespace druvel::transport
