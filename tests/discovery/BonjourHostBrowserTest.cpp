#include "discovery/BonjourHostBrowser.h"

#include "tests/support/ManualExecutor.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace druvel::discovery {
namespace {

using Txt = std::map<std::string, std::string>;

// Records every browse started; the test plays the backend's events through it.
class FakeBrowseBackend final : public BonjourBrowseBackend {
public:
    struct Browse final : BonjourBrowse {
        std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
        void cancel() override { *cancelled = true; }
    };

    struct Started {
        std::string serviceType;
        std::optional<std::string> domain;
        bool includePeerToPeer = false;
        std::shared_ptr<bool> cancelled;
    };

    std::unique_ptr<BonjourBrowse> startBrowse(const std::string& serviceType, const std::optional<std::string>& domain,
                                               bool includePeerToPeer, Handlers handlers) override {
        auto browse = std::make_unique<Browse>();
        // Kept after the browse is cancelled, so that the test can still fire a late event.
        lateHandlers.push_back(std::move(handlers));
        started.push_back({serviceType, domain, includePeerToPeer, browse->cancelled});
        return browse;
    }

    void results(std::size_t browse, std::vector<BonjourBrowseResult> set) { lateHandlers.at(browse).resultsChanged(std::move(set)); }
    void state(std::size_t browse, BonjourBrowseState s) { lateHandlers.at(browse).stateChanged(s); }

    std::vector<Started> started;
    std::vector<Handlers> lateHandlers;
};

BonjourBrowseResult service(std::string name, std::optional<Txt> txt = Txt{{"v", "1.4"}, {"fp", "0aff007b"}, {"pm", "0"}},
                            std::string domain = "local.") {
    return {protocol::HostEndpoint::Bonjour{std::move(name), "_druvel._udp", std::move(domain)}, std::move(txt)};
}

// Delivered lists, each as its hosts' names with a "*" for a host in pairing mode and a "?" for one
// without a protocol version: "Alpha Beta* beta?".
std::string shown(const std::vector<DiscoveredHost>& hosts) {
    std::string text;
    for (const auto& host : hosts) {
        if (!text.empty()) {
            text += ' ';
        }
        text += host.displayName + (host.isInPairingMode ? "*" : "") + (host.protocolVersion ? "" : "?");
    }
    return text.empty() ? "[]" : text;
}

struct BonjourHostBrowserTest : ::testing::Test {
    testsupport::ManualExecutor executor;
    std::shared_ptr<platform::SerialQueue> queue = executor.makeQueue("druvel.discovery.browser");
    std::shared_ptr<FakeBrowseBackend> backend = std::make_shared<FakeBrowseBackend>();
    BonjourHostBrowser browser{backend, "_druvel._udp", std::nullopt, true, queue};
    std::vector<std::string> deliveries;

    void start() {
        browser.start([this](const std::vector<DiscoveredHost>& hosts) {
            EXPECT_TRUE(queue->isCurrent());
            deliveries.push_back(shown(hosts));
        });
        executor.runUntilIdle();
    }

    void results(std::vector<BonjourBrowseResult> set, std::size_t browse = 0) {
        backend->results(browse, std::move(set));
        executor.runUntilIdle();
    }

    void state(BonjourBrowseState s, std::size_t browse = 0) {
        backend->state(browse, s);
        executor.runUntilIdle();
    }
};

TEST_F(BonjourHostBrowserTest, BuildsOneSortedHostPerServiceName) {
    EXPECT_EQ(shown(BonjourHostBrowser::makeHosts({service("beta"), service("Beta"), service("Alpha")})),
              "Alpha Beta beta");

    // The host with a version wins, whichever comes first.
    const auto versionless = service("Desk", Txt{{"pm", "1"}});
    EXPECT_EQ(shown(BonjourHostBrowser::makeHosts({service("Desk"), versionless})), "Desk");
    EXPECT_EQ(shown(BonjourHostBrowser::makeHosts({versionless, service("Desk")})), "Desk");
    // Otherwise the later result replaces the earlier one.
    EXPECT_EQ(shown(BonjourHostBrowser::makeHosts({service("Desk"), service("Desk", Txt{{"v", "1.4"}, {"pm", "1"}})})),
              "Desk*");

    // Entries that are no service are skipped; no TXT record is an empty one.
    const auto hosts = BonjourHostBrowser::makeHosts({{std::nullopt, Txt{{"v", "1.4"}}}, service("Bare", std::nullopt)});
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0], (DiscoveredHost{"Bare", "Bare", std::nullopt, std::nullopt, false,
                                        protocol::HostEndpoint::bonjour("Bare", "_druvel._udp", "local.")}));
}

TEST_F(BonjourHostBrowserTest, DeliversOnlyChangedLists) {
    start();
    ASSERT_EQ(backend->started.size(), 1u);
    EXPECT_EQ(backend->started[0].serviceType, "_druvel._udp");
    EXPECT_EQ(backend->started[0].domain, std::nullopt);
    EXPECT_TRUE(backend->started[0].includePeerToPeer);

    results({service("Alpha")});
    results({service("Alpha"), service("Alpha", Txt{{"v", "1.4"}, {"fp", "0aff007b"}, {"pm", "0"}}, "local.")});
    results({service("Alpha", Txt{{"v", "1.4"}, {"fp", "0aff007b"}, {"pm", "1"}})});
    state(BonjourBrowseState::ready);
    results({service("Alpha", Txt{{"v", "1.4"}, {"fp", "0aff007b"}, {"pm", "1"}}), service("beta"), service("Beta")});
    results({});
    results({});
    EXPECT_EQ(deliveries, (std::vector<std::string>{"Alpha", "Alpha*", "Alpha* Beta beta", "[]"}));
}

TEST_F(BonjourHostBrowserTest, WaitingOrFailingDeliversTheEmptyListOnce) {
    start();
    state(BonjourBrowseState::setup);
    state(BonjourBrowseState::waiting);
    state(BonjourBrowseState::failed);
    state(BonjourBrowseState::waiting);
    results({service("Alpha")});
    state(BonjourBrowseState::failed);
    state(BonjourBrowseState::cancelled);
    EXPECT_EQ(deliveries, (std::vector<std::string>{"[]", "Alpha", "[]"}));
}

TEST_F(BonjourHostBrowserTest, IgnoresEventsOfStoppedOrReplacedBrowses) {
    start();
    results({service("Alpha")});

    // Queued before the stop has run, they still arrive after it.
    browser.stop();
    backend->results(0, {service("Beta")});
    backend->state(0, BonjourBrowseState::failed);
    executor.runUntilIdle();
    EXPECT_TRUE(*backend->started[0].cancelled);
    EXPECT_EQ(deliveries, (std::vector<std::string>{"Alpha"}));

    // A new browse delivers its first list even when it equals the last one of the old browse.
    start();
    results({service("Alpha")}, 1);
    EXPECT_EQ(deliveries, (std::vector<std::string>{"Alpha", "Alpha"}));

    // Starting again replaces the running browse; the old one's events are ignored.
    start();
    ASSERT_EQ(backend->started.size(), 3u);
    results({service("Gamma")}, 1);
    state(BonjourBrowseState::failed, 1);
    results({service("Delta")}, 2);
    EXPECT_EQ(deliveries, (std::vector<std::string>{"Alpha", "Alpha", "Delta"}));
}

TEST_F(BonjourHostBrowserTest, StartAndStopOnlyPostAndRunInCallOrder) {
    browser.start([this](const std::vector<DiscoveredHost>& hosts) { deliveries.push_back(shown(hosts)); });
    browser.stop();
    browser.start([this](const std::vector<DiscoveredHost>& hosts) { deliveries.push_back(shown(hosts)); });
    browser.stop();
    EXPECT_TRUE(backend->started.empty()); // nothing has run on the queue yet
    executor.runUntilIdle();
    ASSERT_EQ(backend->started.size(), 2u);
    EXPECT_TRUE(*backend->started[0].cancelled);
    EXPECT_TRUE(*backend->started[1].cancelled);
    results({service("Alpha")}, 1);
    EXPECT_TRUE(deliveries.empty());
}

TEST_F(BonjourHostBrowserTest, EventsAfterTheBrowserIsGoneDoNothing) {
    auto ownQueue = executor.makeQueue("browser");
    auto owned = std::make_unique<BonjourHostBrowser>(backend, "_druvel._udp", std::nullopt, false, ownQueue);
    int calls = 0;
    owned->start([&](const std::vector<DiscoveredHost>&) { ++calls; });
    executor.runUntilIdle();
    backend->results(0, {service("Alpha")});
    owned.reset();
    backend->results(0, {service("Beta")});
    executor.runUntilIdle();
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace druvel::discovery
