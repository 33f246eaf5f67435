// These cases run inside network namespaces they create themselves (unshare -rn, veth pairs with
// the addresses the cases need); the resolver's also in a mount namespace with a hosts file bound
// over /etc/hosts and "hosts: files". Nothing leaves the machine.

#include "app/addresses/HostAddressAnnouncer.h"
#include "app/addresses/NetlinkHostAddressMonitor.h"
#include "app/addresses/SystemInterfaceAddressListing.h"
#include "hostcore/DispatchSessionScheduler.h"
#include "platform/AsioSerialQueue.h"
#include "tests/support/HeldSerialQueue.h"
#include "tests/support/ManualExecutor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace druvel::addresses {
namespace {

using protocol::HostAddress;
using protocol::HostAddressKind;

constexpr const char* childVariable = "DRUVEL_NETNS_CHILD";

const char* interfacesScript = R"(
ip link set lo up
ip link add en0 type veth peer name peer0
ip link add utun4 type veth peer name peer1
ip link add bridge100 type veth peer name peer2
for link in en0 peer0 utun4 peer1 bridge100 peer2; do ip link set "$link" up; done
ip addr add 192.168.1.5/24 dev en0
ip addr add fd00::5/64 dev en0 nodad
ip addr add 100.90.1.2/32 dev utun4
ip addr add fd7a:115c:a1e0::9/128 dev utun4 nodad
ip addr add 192.168.64.1/24 dev bridge100
)";

bool insideNamespace() { return std::getenv(childVariable) != nullptr; }

std::string writeTemporary(const std::string& text) {
    char path[] = "/tmp/druvel-addresses-XXXXXX";
    const int descriptor = mkstemp(path);
    if (descriptor < 0) {
        return {};
    }
    close(descriptor);
    std::ofstream(path) << text;
    return path;
}

// Runs the current case again in a new user, network and mount namespace after the setup script;
// returns the child's exit status.
int runCaseInNamespace(const std::string& setup) {
    std::vector<char> self(4096);
    const auto length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) {
        return -1;
    }
    const std::string program(self.data(), static_cast<std::size_t>(length));
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    const auto script = writeTemporary("set -e\n" + setup + "\nexec env " + childVariable + "=1 '" + program +
                                       "' --gtest_brief=1 --gtest_filter=" + filter + "\n");
    const int status = std::system(("unshare -rnm sh " + script + " 2>&1").c_str());
    unlink(script.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SystemAddressNamespace, ListsTheInterfaceAddressesInAnnouncementOrder) {
    if (!insideNamespace()) {
        EXPECT_EQ(runCaseInNamespace(interfacesScript), 0);
        return;
    }
    const auto candidates = HostAddressAnnouncer::makeCandidates(SystemInterfaceAddressListing().listInterfaceAddresses(),
                                                                 discovery::InterfaceNamingProfile::darwinNaming());
    const auto addresses = HostAddressAnnouncer::buildAddresses(candidates, {}, 57890);
    EXPECT_EQ(addresses, (std::vector<HostAddress>{{"192.168.1.5", 57890, HostAddressKind::lan},
                                                    {"192.168.64.1", 57890, HostAddressKind::lan},
                                                    {"100.90.1.2", 57890, HostAddressKind::tailscale},
                                                    {"fd7a:115c:a1e0::9", 57890, HostAddressKind::tailscale},
                                                    {"fd00::5", 57890, HostAddressKind::lan}}));
}

TEST(SystemAddressNamespace, ResolvesOverlayNamesThroughTheHostsFile) {
    if (!insideNamespace()) {
        const auto hosts = writeTemporary("100.90.1.2 desk.tail1234.ts.net\n100.90.1.3 bad_name.ts.net\n");
        const auto nsswitch = writeTemporary("hosts: files\n");
        const int status = runCaseInNamespace(std::string(interfacesScript) +
                                              "ip addr add 100.90.1.3/32 dev utun4\n"
                                              "mount --bind " + hosts + " /etc/hosts\n"
                                              "mount --bind " + nsswitch + " /etc/nsswitch.conf\n");
        unlink(hosts.c_str());
        unlink(nsswitch.c_str());
        EXPECT_EQ(status, 0);
        return;
    }
    GetnameinfoReverseResolver resolver;
    EXPECT_EQ(resolver.reverseLookup("100.90.1.2"), "desk.tail1234.ts.net");
    EXPECT_EQ(resolver.reverseLookup("100.90.1.4"), std::nullopt);
    EXPECT_EQ(resolver.reverseLookup("fd7a:115c:a1e0::9"), std::nullopt);

    // Through the announcer: the name of 100.90.1.2 is announced, the malformed one of 100.90.1.3 is not.
    testsupport::ManualExecutor executor;
    HostAddressAnnouncer::Services services;
    services.queue = executor.makeQueue("druvel.announce");
    auto resolveQueue = std::make_shared<testsupport::HeldSerialQueue>("druvel.announce.resolve");
    services.resolveQueue = resolveQueue;
    services.listing = std::make_shared<SystemInterfaceAddressListing>();
    services.resolver = std::make_shared<GetnameinfoReverseResolver>();
    services.scheduler = std::make_shared<hostcore::DispatchSessionScheduler>();
    services.clock = executor.clock();
    services.log = [](LogLevel, const std::string&) {};
    services.profile = discovery::InterfaceNamingProfile::darwinNaming();
    const auto announcer = HostAddressAnnouncer::make(std::move(services));
    executor.runUntilIdle();
    while (resolveQueue->releaseNext()) {
        executor.runUntilIdle();
    }
    std::vector<std::string> hosts;
    for (const auto& address : announcer->currentAddresses(57890)) {
        hosts.push_back(address.host);
    }
    EXPECT_EQ(hosts, (std::vector<std::string>{"192.168.1.5", "192.168.64.1", "100.90.1.2", "desk.tail1234.ts.net",
                                               "100.90.1.3", "fd7a:115c:a1e0::9", "fd00::5"}));
}

} // namespace
} // namespace druvel::addresses

namespace druvel::addresses {
namespace {

// Counts the monitor's calls and lets the test wait for the next one.
struct ChangeCounter {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;

    void add() {
        std::lock_guard guard(lock);
        ++count;
        changed.notify_all();
    }
    // Waits (bounded, so a lost call fails instead of hanging) until the count reaches `wanted`.
    bool waitFor(int wanted) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return count >= wanted; });
    }
    int current() {
        std::lock_guard guard(lock);
        return count;
    }
};

TEST(SystemAddressNamespace, TheNetlinkMonitorReportsRealChangesOnlyAndNothingAfterStop) {
    if (!insideNamespace()) {
        EXPECT_EQ(runCaseInNamespace(interfacesScript), 0);
        return;
    }
    platform::AsioSerialQueue queue("druvel.announce");
    ChangeCounter counter;
    NetlinkHostAddressMonitor monitor(std::chrono::milliseconds(100));
    monitor.start(queue, [&] { counter.add(); });
    ASSERT_TRUE(counter.waitFor(1)); // the first update after start

    ASSERT_EQ(std::system("ip addr add 192.168.1.6/24 dev en0"), 0);
    ASSERT_TRUE(counter.waitFor(2));

    // A lifetime refresh of an address already listed is no change; the address added after it is
    // one more, and only one.
    ASSERT_EQ(std::system("ip addr change 192.168.1.6/24 dev en0 valid_lft 500 preferred_lft 500"), 0);
    // Past the coalescing interval, so that the refresh is judged on its own (a shorter wait only
    // makes the check weaker, never wrong).
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(std::system("ip addr add 192.168.1.7/24 dev en0"), 0);
    ASSERT_TRUE(counter.waitFor(3));
    queue.runSync([] {});
    EXPECT_EQ(counter.current(), 3);

    monitor.stop();
    ASSERT_EQ(std::system("ip addr add 192.168.1.8/24 dev en0"), 0);
    queue.runSync([] {});
    EXPECT_EQ(counter.current(), 3);
}

} // namespace
} // namespace druvel::addresses
