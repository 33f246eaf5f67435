// The Avahi advertiser against a real avahi-daemon, run in a network namespace this program creates
// (veth pair with TEST-NET addresses, a private system bus): what it publishes is read back with
// avahi-browse. The daemons are started once for the program and stopped by process id.

#include "tests/support/AvahiDaemonInNamespace.h"
#include "tests/support/LoopbackUDP.h"
#include "transport/AvahiBonjourServiceResolver.h"
#include "transport/AvahiServiceAdvertiser.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace druvel::transport {
namespace {

using testsupport::AvahiDaemonInNamespace;
using testsupport::waitFor;

// The resolved services of our type, one "name;port;txt" line each, as avahi-browse reports them.
std::vector<std::string> browse() {
    std::vector<std::string> lines;
    FILE* pipe = ::popen("avahi-browse -rpt _druvel._udp 2>/dev/null", "r");
    if (pipe == nullptr) {
        return lines;
    }
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        std::string line(buffer.data());
        if (line.rfind("=;", 0) != 0) {
            continue;
        }
        // =;iface;proto;name;type;domain;host;address;port;txt
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (int i = 0; i < 9; ++i) {
            const std::size_t semicolon = line.find(';', start);
            fields.push_back(line.substr(start, semicolon - start));
            start = semicolon + 1;
        }
        std::string txt = line.substr(start);
        while (!txt.empty() && (txt.back() == '\n' || txt.back() == '\r')) {
            txt.pop_back();
        }
        // avahi-browse writes bytes outside letters and digits of a name as \DDD (decimal).
        std::string name;
        for (std::size_t i = 0; i < fields[3].size(); ++i) {
            if (fields[3][i] == '\\' && i + 3 < fields[3].size() + 0 && std::isdigit(static_cast<unsigned char>(fields[3][i + 1]))) {
                name.push_back(static_cast<char>(std::stoi(fields[3].substr(i + 1, 3))));
                i += 3;
            } else {
                name.push_back(fields[3][i]);
            }
        }
        lines.push_back(name + ";" + fields[8] + ";" + txt);
    }
    ::pclose(pipe);
    return lines;
}

bool browseShows(const std::string& entry) {
    const auto lines = browse();
    return std::find(lines.begin(), lines.end(), entry) != lines.end();
}

struct AvahiServiceAdvertiserIntegration : ::testing::Test {
    static void SetUpTestSuite() { daemon = new AvahiDaemonInNamespace(std::string(DRUVEL_TEST_DATA_DIR) + "/avahi-namespace.sh"); }
    static void TearDownTestSuite() {
        delete daemon;
        daemon = nullptr;
    }

    void SetUp() override { DRUVEL_REQUIRE_AVAHI(*daemon); }

    static AvahiDaemonInNamespace* daemon;
};

AvahiDaemonInNamespace* AvahiServiceAdvertiserIntegration::daemon = nullptr;

TEST_F(AvahiServiceAdvertiserIntegration, PublishesUpdatesTheTXTRecordRenamesOnCollisionAndWithdraws) {
    std::vector<std::string> log;
    AvahiServiceAdvertiser advertiser([&](const std::string& line) { log.push_back(line); });
    // TXT entries come out in avahi's order: last added first.
    advertiser.publish({"Studio", {{"fp", "ab12"}, {"pm", "0"}, {"v", "1"}}}, 57890);
    ASSERT_TRUE(waitFor([] { return browseShows("Studio;57890;\"v=1\" \"pm=0\" \"fp=ab12\""); }))
        << ::testing::PrintToString(browse());

    advertiser.publish({"Studio", {{"fp", "ab12"}, {"pm", "1"}, {"v", "1"}}}, 57890);
    ASSERT_TRUE(waitFor([] { return browseShows("Studio;57890;\"v=1\" \"pm=1\" \"fp=ab12\""); }))
        << ::testing::PrintToString(browse());
    EXPECT_EQ(advertiser.registeredName(), "Studio");

    // A second host with the same name gets an alternative one.
    AvahiServiceAdvertiser other([](const std::string&) {});
    other.publish({"Studio", {{"v", "1"}}}, 57891);
    ASSERT_TRUE(waitFor([&] { return other.registeredName() && *other.registeredName() != "Studio"; }));
    EXPECT_TRUE(waitFor([&] { return browseShows(*other.registeredName() + ";57891;\"v=1\""); }));

    advertiser.withdraw();
    EXPECT_TRUE(waitFor([] {
        for (const auto& line : browse()) {
            if (line.rfind("Studio;57890", 0) == 0) {
                return false;
            }
        }
        return true;
    }));
}

TEST_F(AvahiServiceAdvertiserIntegration, TheResolverFindsAPublishedServiceAndReportsAnUnknownOneAsUnresolved) {
    AvahiServiceAdvertiser advertiser([](const std::string&) {});
    advertiser.publish({"Resolvable", {{"v", "1"}}}, 57892);
    ASSERT_TRUE(waitFor([] { return browseShows("Resolvable;57892;\"v=1\""); })) << ::testing::PrintToString(browse());

    std::vector<std::string> log;
    AvahiBonjourServiceResolver resolver([&](const std::string& line) { log.push_back(line); });
    const auto resolve = [&](const std::string& name) {
        std::promise<std::vector<asio::ip::udp::endpoint>> found;
        auto resolution = resolver.resolve(protocol::HostEndpoint::Bonjour{name, "_druvel._udp", "local."},
                                           [&](std::vector<asio::ip::udp::endpoint> addresses) {
                                               found.set_value(std::move(addresses));
                                           });
        auto future = found.get_future();
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            return std::optional<std::vector<asio::ip::udp::endpoint>>{};
        }
        return std::optional(future.get());
    };

    const auto published = resolve("Resolvable");
    ASSERT_TRUE(published);
    ASSERT_EQ(published->size(), 1u);
    EXPECT_EQ(published->front().port(), 57892);
    EXPECT_FALSE(published->front().address().is_unspecified());

    const auto unknown = resolve("Nobody");
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->empty());
}

// A daemon that comes only after the advertiser, and later goes away and comes back, is told once
// each way, each time; what is wanted is published again by itself.
TEST_F(AvahiServiceAdvertiserIntegration, ADaemonThatComesLaterOrGoesAwayIsToldOnceEachWayAndPublishedAgain) {
    // Whatever happens below, the daemon runs again for the next test.
    struct RunsAgain {
        ~RunsAgain() { daemon->startDaemon(); }
    } runsAgain;
    ASSERT_TRUE(daemon->stopDaemon());
    std::mutex lock;
    std::vector<std::string> told;
    const auto toldNow = [&] {
        std::lock_guard guard(lock);
        return told;
    };
    const auto tell = [&](const std::string& line) {
        std::lock_guard guard(lock);
        told.push_back(line);
    };
    const std::string away = "unreachable: DNS-SD: the mDNS daemon is not running; waiting for it";
    const std::string back = "reachable: DNS-SD: the mDNS daemon runs again";
    {
        AvahiServiceAdvertiser advertiser([&](const std::string& line) { tell("log: " + line); },
                                          [&](const std::string& line) { tell("unreachable: " + line); },
                                          [&](const std::string& line) { tell("reachable: " + line); });
        advertiser.publish({"Later", {{"v", "1"}}}, 57893);
        ASSERT_TRUE(waitFor([&] { return !toldNow().empty(); }));
        EXPECT_EQ(toldNow(), std::vector<std::string>{away});
        EXPECT_FALSE(advertiser.registeredName());

        ASSERT_TRUE(daemon->startDaemon());
        ASSERT_TRUE(waitFor([] { return browseShows("Later;57893;\"v=1\""); }, std::chrono::seconds(20)))
            << ::testing::PrintToString(browse());
        EXPECT_EQ(toldNow(), (std::vector<std::string>{away, back}));

        ASSERT_TRUE(daemon->stopDaemon());
        ASSERT_TRUE(waitFor([&] { return toldNow().size() == 3; })) << ::testing::PrintToString(toldNow());
        ASSERT_TRUE(daemon->startDaemon());
        ASSERT_TRUE(waitFor([] { return browseShows("Later;57893;\"v=1\""); }, std::chrono::seconds(20)))
            << ::testing::PrintToString(browse()) << ::testing::PrintToString(toldNow());
        EXPECT_EQ(toldNow(), (std::vector<std::string>{away, back, away, back}));
        EXPECT_EQ(advertiser.registeredName(), "Later");
    }
    EXPECT_EQ(toldNow().size(), 4u) << "nothing more while the advertiser stops";
}

// The system bus itself goes away, the daemon with it, and both come back on the same socket: while
// there is no bus no client can be made at all, and the advertiser keeps trying until it can, says
// so once each way, and publishes again.
TEST_F(AvahiServiceAdvertiserIntegration, ASystemBusThatRestartsIsToldOnceEachWayAndPublishedAgain) {
    struct BusRunsAgain {
        ~BusRunsAgain() { daemon->startBus(); }
    } busRunsAgain;
    std::mutex lock;
    std::vector<std::string> told;
    const auto toldNow = [&] {
        std::lock_guard guard(lock);
        return told;
    };
    const auto tell = [&](const std::string& line) {
        std::lock_guard guard(lock);
        told.push_back(line);
    };
    // What was told since the service was first seen (a daemon that had only just started when this
    // test ran first may have been waited for before that).
    std::size_t seen = 0;
    const auto startingWith = [&](const std::string& prefix) {
        std::vector<std::string> lines;
        const auto all = toldNow();
        for (std::size_t i = seen; i < all.size(); ++i) {
            if (const auto& line = all[i]; line.rfind(prefix, 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    };
    AvahiServiceAdvertiser advertiser([&](const std::string& line) { tell("log: " + line); },
                                      [&](const std::string& line) { tell("unreachable: " + line); },
                                      [&](const std::string& line) { tell("reachable: " + line); });
    advertiser.publish({"AfterTheBus", {{"v", "1"}}}, 57894);
    ASSERT_TRUE(waitFor([] { return browseShows("AfterTheBus;57894;\"v=1\""); }, std::chrono::seconds(20)))
        << ::testing::PrintToString(browse());
    seen = toldNow().size();

    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(daemon->stopBus());
        ASSERT_TRUE(waitFor([&] { return !startingWith("unreachable: ").empty() && !advertiser.registeredName(); }))
            << ::testing::PrintToString(toldNow());
        // Long enough for the first retries to fail as well: they add nothing to what was told.
        std::this_thread::sleep_for(std::chrono::seconds(4));
        ASSERT_TRUE(daemon->startBus());
        ASSERT_TRUE(waitFor([] { return browseShows("AfterTheBus;57894;\"v=1\""); }, std::chrono::seconds(20)))
            << ::testing::PrintToString(browse()) << ::testing::PrintToString(toldNow());
        EXPECT_EQ(advertiser.registeredName(), "AfterTheBus");
        const auto away = startingWith("unreachable: ");
        ASSERT_EQ(away.size(), static_cast<std::size_t>(round)) << ::testing::PrintToString(toldNow());
        EXPECT_EQ(away.back().rfind("unreachable: DNS-SD: cannot reach the mDNS daemon: ", 0), 0u) << away.back();
        EXPECT_EQ(startingWith("reachable: "),
                  std::vector<std::string>(static_cast<std::size_t>(round), "reachable: DNS-SD: the mDNS daemon runs again"));
        EXPECT_TRUE(startingWith("log: DNS-SD: cannot reach").empty()) << ::testing::PrintToString(toldNow());
    }
}

} // namespace
} // namespace druvel::transport
