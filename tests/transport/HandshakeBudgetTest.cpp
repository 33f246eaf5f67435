// The budget of handshake work shared fairly by source address, and the keys addresses share it under.
// (The host's work under sustained floods is in HandshakeFloodTest.)

#include "transport/HandshakeAdmission.h"
#include "transport/HandshakeBudget.h"

#include <gtest/gtest.h>

#include <map>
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
