// The budget of handshake work shared fairly by source address, and the keys addresses share it under.
// (The host's work under sustained floods is in HandshakeFloodTest.)

#include "transport/HandshakeAdmission.h"
#include "transport/HandshakeBudget.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>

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
    // Half of 1,000 a second while both ask, plus the bursts: never the whole budget.
    EXPECT_GE(granted["flood"], 1400u);
    EXPECT_LE(granted["flood"], 1600u);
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
// ask from each in turn, new ones and ones the table let go of returning. Together they take no more
// than one address asking without pause would, the phone's address that asks now and then keeps its
// part, and a new phone in that /64 gets a unit within two asks (the first, and the one after the
// retry it honours).
TEST(HandshakeBudgetTest, ManyAddressesOfOneDeviceInAGroupTakeNoMoreThanOneAddressWould) {
    struct Outcome {
        std::size_t flood = 0;
        std::size_t phone = 0;
        std::size_t phoneAsks = 0;
        std::optional<std::size_t> newPhoneAsks; // asks until the new phone's first unit
    };
    const std::string prefix = "2001:db8:1:2::";
    const auto run = [&](std::size_t addresses) {
        HandshakeBudget budget(1000, 20 * ms, 64);
        Outcome outcome;
        std::size_t newPhoneAsked = 0;
        std::size_t next = 0;
        // Four seconds: the device asks 10,000 times a second from its addresses in turn (each of
        // 20,000 returns after two seconds, long after the table let it go); the phone every 100 ms
        // from the start; a new phone from 1.5 s on, every 500 ms until it gets a unit.
        for (std::uint64_t now = 0; now < 4 * second; now += 100) {
            if (now % (100 * ms) == 0) {
                outcome.phoneAsks += 1;
                outcome.phone += budget.take(ShareKey{prefix + "/64", prefix + "7"}, now) ? 1 : 0;
            }
            if (now >= 1500 * ms && now % (500 * ms) == 0 && !outcome.newPhoneAsks) {
                newPhoneAsked += 1;
                if (budget.take(ShareKey{prefix + "/64", prefix + "8"}, now)) {
                    outcome.newPhoneAsks = newPhoneAsked;
                }
            }
            const std::size_t a = next++ % addresses;
            const std::string address = prefix + "1:" + std::to_string(a / 65536) + ":" + std::to_string(a % 65536);
            outcome.flood += budget.take(ShareKey{prefix + "/64", address}, now) ? 1 : 0;
        }
        return outcome;
    };

    const Outcome one = run(1);
    for (const std::size_t addresses : {std::size_t{1}, std::size_t{9}, std::size_t{64}, std::size_t{20000}}) {
        const Outcome outcome = run(addresses);
        std::printf("[budget] %5zu addresses: device %zu units, phone %zu of %zu, new phone after %zu asks\n", addresses,
                    outcome.flood, outcome.phone, outcome.phoneAsks, outcome.newPhoneAsks.value_or(0));
        EXPECT_EQ(outcome.phone, outcome.phoneAsks) << addresses << " addresses";
        ASSERT_TRUE(outcome.newPhoneAsks) << addresses << " addresses: the new phone was kept out";
        EXPECT_LE(*outcome.newPhoneAsks, 2u) << addresses << " addresses";
        // One address's figure, give or take the bursts of the shared parts.
        EXPECT_LE(outcome.flood, one.flood + 2 * 20) << addresses << " addresses";
    }
    // And one address asking without pause gets half of the group's share beside the phone.
    EXPECT_GE(one.flood, 1900u);
    EXPECT_LE(one.flood, 2100u);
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
}

} // namespace
} // namespace druvel::transport
