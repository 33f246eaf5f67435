#include "app/addresses/HostAddressAnnouncer.h"
#include "hostcore/DispatchSessionScheduler.h"
#include "tests/support/FakeAddressServices.h"
#include "tests/support/HeldSerialQueue.h"
#include "tests/support/ManualExecutor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace druvel::addresses {
namespace {

using protocol::HostAddress;
using protocol::HostAddressKind;

constexpr std::uint64_t second = 1'000'000;
constexpr std::uint16_t port = 57890;
const std::string deskName = "desk.tail1234.ts.net";

class Announcer : public ::testing::Test {
protected:
    Announcer() {
        listing->entries = {{"en0", "192.168.1.5"},
                            {"en0", "fd00::5"},
                            {"utun4", "100.90.1.2"},
                            {"utun4", "fd7a:115c:a1e0::9"},
                            {"bridge100", "192.168.64.1"}};
        resolver->answers = {{"100.90.1.2", "Desk.Tail1234.ts.net."}};
    }

    std::shared_ptr<HostAddressAnnouncer> make() {
        HostAddressAnnouncer::Services services;
        services.queue = queue;
        services.resolveQueue = resolveQueue;
        services.listing = listing;
        services.resolver = resolver;
        services.monitor = monitor;
        services.scheduler = std::make_shared<hostcore::DispatchSessionScheduler>();
        services.clock = executor.clock();
        services.log = [this](LogLevel, const std::string& line) { logLines.push_back(line); };
        services.profile = discovery::InterfaceNamingProfile::darwinNaming();
        return HostAddressAnnouncer::make(std::move(services));
    }

    // Starts the announcer and answers its first lookups.
    std::shared_ptr<HostAddressAnnouncer> started() {
        auto announcer = make();
        executor.runUntilIdle();
        releaseAll();
        return announcer;
    }

    void releaseAll() {
        while (resolveQueue->releaseNext()) {
            executor.runUntilIdle();
        }
    }

    bool logged(const std::string& line) const {
        return std::find(logLines.begin(), logLines.end(), line) != logLines.end();
    }

    static std::vector<std::string> hosts(const std::vector<HostAddress>& addresses) {
        std::vector<std::string> result;
        for (const auto& address : addresses) {
            result.push_back(address.host);
        }
        return result;
    }

    testsupport::ManualExecutor executor;
    std::shared_ptr<platform::SerialQueue> queue = executor.makeQueue("druvel.announce");
    std::shared_ptr<testsupport::HeldSerialQueue> resolveQueue =
        std::make_shared<testsupport::HeldSerialQueue>("druvel.announce.resolve");
    std::shared_ptr<testsupport::FakeInterfaceListing> listing = std::make_shared<testsupport::FakeInterfaceListing>();
    std::shared_ptr<testsupport::FakeReverseResolver> resolver = std::make_shared<testsupport::FakeReverseResolver>();
    std::shared_ptr<testsupport::FakePathMonitor> monitor = std::make_shared<testsupport::FakePathMonitor>();
    std::vector<std::string> logLines;
};

TEST_F(Announcer, OrdersAddressesAndAddsTheMagicDNSName) {
    const auto announcer = started();
    EXPECT_EQ(resolver->calls, std::vector<std::string>{"100.90.1.2"}); // overlay IPv6 is never looked up
    EXPECT_TRUE(logged("MagicDNS name found for a Tailscale address"));

    const std::vector<HostAddress> expected{{"192.168.1.5", port, HostAddressKind::lan},
                                            {"192.168.64.1", port, HostAddressKind::lan},
                                            {"100.90.1.2", port, HostAddressKind::tailscale},
                                            {deskName, port, HostAddressKind::magicDNS},
                                            {"fd7a:115c:a1e0::9", port, HostAddressKind::tailscale},
                                            {"fd00::5", port, HostAddressKind::lan}};
    EXPECT_EQ(announcer->announce(port), expected);
    EXPECT_EQ(announcer->currentAddresses(port), expected);
    EXPECT_TRUE(logged("announce 6 addresses: <private>"));
    EXPECT_EQ(HostAddressAnnouncer::summarize(expected), "區網 3、Tailscale 2、MagicDNS 1");
    EXPECT_EQ(HostAddressAnnouncer::summarize({{"192.168.1.5", port, HostAddressKind::lan},
                                               {"192.168.64.1", port, HostAddressKind::lan},
                                               {"100.90.1.2", port, HostAddressKind::tailscale},
                                               {deskName, port, HostAddressKind::magicDNS}}),
              "區網 2、Tailscale 1、MagicDNS 1");
    EXPECT_EQ(HostAddressAnnouncer::summarize({{"203.0.113.1", port, HostAddressKind::other}}), "其他 1");
    EXPECT_EQ(HostAddressAnnouncer::summarize({}), "");
}

TEST_F(Announcer, PortZeroGivesNothing) {
    const auto announcer = started();
    EXPECT_TRUE(announcer->announce(0).empty());
    EXPECT_TRUE(announcer->currentAddresses(0).empty());
}

TEST_F(Announcer, ASharedNameIsListedOnceAfterItsFirstAddress) {
    listing->entries = {{"utun4", "100.90.1.2"}, {"utun5", "100.90.1.3"}};
    resolver->answers = {{"100.90.1.2", deskName}, {"100.90.1.3", deskName}};
    const auto announcer = started();
    EXPECT_EQ(hosts(announcer->currentAddresses(port)),
              (std::vector<std::string>{"100.90.1.2", deskName, "100.90.1.3"}));
}

TEST_F(Announcer, CandidatesAreDeduplicatedAndLimitedPerInterface) {
    const auto candidates = HostAddressAnnouncer::makeCandidates(
        {{"en0", "2001:db8::1"},
         {"en0", "2001:db8::2"},
         {"en0", "fd00::1"},
         {"en0", "fd00::2"},
         {"en1", "2001:db8::3"},
         {"en0", "192.168.1.5"},
         {"en1", "192.168.1.5"},
         {"utun4", "192.168.1.5"},
         {"en0", "fe80::1%en0"},
         {"lo0", "127.0.0.1"}},
        discovery::InterfaceNamingProfile::darwinNaming());
    EXPECT_EQ(candidates, (std::vector<HostAddressCandidate>{{"192.168.1.5", HostAddressKind::lan, "en0", true},
                                                             {"2001:db8::1", HostAddressKind::lan, "en0", false},
                                                             {"fd00::1", HostAddressKind::lan, "en0", false},
                                                             {"2001:db8::3", HostAddressKind::lan, "en1", false}}));
}

TEST_F(Announcer, KeepsTheFirstSixteenAddresses) {
    std::vector<HostAddressCandidate> candidates;
    for (int i = 0; i < 6; ++i) {
        candidates.push_back({"2001:db8::" + std::to_string(i + 1), HostAddressKind::other, "utun" + std::to_string(i), false});
    }
    for (int i = 0; i < 14; ++i) {
        candidates.push_back({"192.168.1." + std::to_string(i + 1), HostAddressKind::lan, "en0", true});
    }
    listing->entries.clear();
    for (const auto& candidate : candidates) {
        listing->entries.push_back({candidate.interface, candidate.host});
    }
    const auto announcer = started();
    const auto addresses = announcer->currentAddresses(port);
    ASSERT_EQ(addresses.size(), 16u);
    EXPECT_EQ(addresses[13].host, "192.168.1.14");
    EXPECT_EQ(addresses[14].host, "2001:db8::1");
    EXPECT_EQ(addresses[15].host, "2001:db8::2");
}

TEST_F(Announcer, ANameExpiringExactlyNowIsNotAnnouncedAndIsLookedUpAgain) {
    const auto announcer = started();
    executor.advance(600 * second);
    const auto current = hosts(announcer->currentAddresses(port));
    EXPECT_EQ(std::count(current.begin(), current.end(), deskName), 0);
    const auto listed = hosts(announcer->announce(port));
    EXPECT_EQ(std::count(listed.begin(), listed.end(), deskName), 0);
    executor.runUntilIdle(); // the refresh that announce queued
    EXPECT_EQ(resolver->calls.size(), 1u);
    EXPECT_EQ(resolveQueue->waiting(), 1u);
    releaseAll();
    EXPECT_EQ(resolver->calls.size(), 2u);
    EXPECT_EQ(announcer->currentAddresses(port).at(3).host, deskName);
}

TEST_F(Announcer, ASlowLookupTimesOutAndItsLateAnswerIsDiscarded) {
    const auto announcer = make();
    executor.runUntilIdle();
    ASSERT_EQ(resolveQueue->waiting(), 1u); // the blocking call has not returned
    executor.advance(1 * second);
    EXPECT_TRUE(logged("no MagicDNS name for a Tailscale address (timeout)"));

    // While the call blocks, a refresh starts no second lookup.
    announcer->announce(port);
    executor.runUntilIdle();
    EXPECT_EQ(resolveQueue->waiting(), 1u);

    executor.advance(2 * second);
    releaseAll(); // answers a good name at 3 s
    EXPECT_EQ(resolver->calls.size(), 1u);
    EXPECT_EQ(hosts(announcer->currentAddresses(port)).size(), 5u);

    // The failed entry lives 60 s from the time-out: no lookup before, one at the first refresh after.
    executor.advanceTo(executor.now() + 57 * second);
    announcer->announce(port);
    executor.runUntilIdle();
    EXPECT_EQ(resolveQueue->waiting(), 0u);
    executor.advance(1 * second);
    announcer->announce(port);
    executor.runUntilIdle();
    EXPECT_EQ(resolveQueue->waiting(), 1u);
    releaseAll();
    EXPECT_EQ(announcer->currentAddresses(port).at(3).host, deskName);
}

TEST_F(Announcer, APathChangeWhileTheCallBlocksStartsNoSecondLookup) {
    const auto announcer = make();
    executor.runUntilIdle();
    executor.advance(1 * second); // timed out; the call still blocks
    monitor->change();
    executor.runUntilIdle();
    EXPECT_EQ(resolveQueue->waiting(), 1u);
    releaseAll();
    EXPECT_EQ(resolver->calls.size(), 1u);
    // The path change dropped the failure, so the next refresh looks the host up at once.
    announcer->announce(port);
    executor.runUntilIdle();
    EXPECT_EQ(resolveQueue->waiting(), 1u);
}

TEST_F(Announcer, APathChangeRetriesFailedHostsButNotOneInFlight) {
    listing->entries = {{"utun4", "100.90.1.2"}, {"utun5", "100.90.1.3"}};
    resolver->answers.clear();
    const auto announcer = make();
    executor.runUntilIdle();
    ASSERT_EQ(resolveQueue->waiting(), 2u);
    resolveQueue->releaseNext(); // 100.90.1.2 answers nothing; 100.90.1.3 still blocks
    executor.runUntilIdle();
    EXPECT_TRUE(logged("no MagicDNS name for a Tailscale address (no answer)"));

    resolver->answers = {{"100.90.1.2", deskName}, {"100.90.1.3", "other.tail1234.ts.net"}};
    monitor->change();
    executor.runUntilIdle();
    EXPECT_EQ(resolveQueue->waiting(), 2u); // the blocked one, and the retry of the failed one
    releaseAll();
    EXPECT_EQ(resolver->calls, (std::vector<std::string>{"100.90.1.2", "100.90.1.3", "100.90.1.2"}));
    EXPECT_EQ(hosts(announcer->currentAddresses(port)),
              (std::vector<std::string>{"100.90.1.2", deskName, "100.90.1.3", "other.tail1234.ts.net"}));
}

TEST_F(Announcer, CurrentAddressesNeverListsOrLooksUp) {
    const auto announcer = make();
    EXPECT_TRUE(announcer->currentAddresses(port).empty());
    EXPECT_EQ(listing->calls, 0);
    EXPECT_EQ(executor.runUntilIdle(), 1u); // only the start step
    const auto callsAfterStart = listing->calls;
    announcer->currentAddresses(port);
    EXPECT_EQ(listing->calls, callsAfterStart);
    EXPECT_EQ(executor.pendingCount(), 1u); // the lookup's time-out only: nothing queued
}

TEST_F(Announcer, AnnounceListsOnlyWhenTheSnapshotIsStale) {
    const auto announcer = make();
    // Before the first refresh ran, announce lists by itself.
    EXPECT_EQ(announcer->announce(port).size(), 5u);
    EXPECT_EQ(listing->calls, 1);
    executor.runUntilIdle();
    const auto calls = listing->calls;
    executor.advance(30 * second);
    announcer->announce(port);
    EXPECT_EQ(listing->calls, calls); // 30 s is not stale
    executor.runUntilIdle();
    executor.advance(30 * second + 1);
    listing->entries = {{"en0", "192.168.1.9"}};
    EXPECT_EQ(hosts(announcer->announce(port)), std::vector<std::string>{"192.168.1.9"});
}

TEST_F(Announcer, RefusesAnswersThatAreNotMagicDNSHostNames) {
    for (const std::string answer : {"desk_1.ts.net", "desk.example.com", "-desk.ts.net", "", "100.90.1.2"}) {
        resolver->calls.clear();
        resolver->answers = {{"100.90.1.2", answer}};
        const auto announcer = started();
        EXPECT_EQ(hosts(announcer->currentAddresses(port)).size(), 5u) << answer;
    }
    EXPECT_TRUE(HostAddressAnnouncer::isDNSName("desk-1.tail1234.ts.net"));
    EXPECT_FALSE(HostAddressAnnouncer::isDNSName("desk-.ts.net"));
    EXPECT_FALSE(HostAddressAnnouncer::isDNSName("d\xc3\xa9sk.ts.net"));
    EXPECT_FALSE(HostAddressAnnouncer::isDNSName(std::string(64, 'a') + ".ts.net"));
}

TEST_F(Announcer, ANameForAnAddressNoLongerListedIsNotStored) {
    const auto announcer = make();
    executor.runUntilIdle(); // the lookup of 100.90.1.2 blocks
    listing->entries = {{"en0", "192.168.1.5"}};
    monitor->change();
    executor.runUntilIdle();
    releaseAll(); // the name arrives after the address went away
    EXPECT_EQ(announcer->currentAddresses(port), (std::vector<HostAddress>{{"192.168.1.5", port, HostAddressKind::lan}}));

    // When the address comes back it has no name yet and is looked up again.
    listing->entries = {{"utun4", "100.90.1.2"}};
    monitor->change();
    executor.runUntilIdle();
    EXPECT_EQ(hosts(announcer->currentAddresses(port)), std::vector<std::string>{"100.90.1.2"});
    EXPECT_EQ(resolveQueue->waiting(), 1u);
}

} // namespace
} // namespace druvel::addresses

namespace druvel::addresses {
namespace {

TEST(AnnouncerTuning, Defaults) {
    const HostAddressAnnouncer::Tuning tuning;
    EXPECT_EQ(tuning, (HostAddressAnnouncer::Tuning{1, 600, 60, 30}));
    EXPECT_EQ(std::hash<HostAddressAnnouncer::Tuning>{}(tuning), std::hash<HostAddressAnnouncer::Tuning>{}({1, 600, 60, 30}));
    EXPECT_NE(tuning, (HostAddressAnnouncer::Tuning{2, 600, 60, 30}));
}

} // namespace
} // namespace druvel::addresses
