// The host browser over the Avahi backend against a real avahi-daemon in a network namespace this
// program creates (tests/support/AvahiDaemonInNamespace): it finds the service the host's advertiser
// publishes, with its TXT values, follows a TXT change, and loses the host when it is withdrawn.

#include "discovery/AvahiBonjourBrowseBackend.h"
#include "discovery/BonjourHostBrowser.h"
#include "discovery/BonjourTXT.h"
#include "platform/AsioSerialQueue.h"
#include "tests/support/AvahiDaemonInNamespace.h"
#include "tests/support/LoopbackUDP.h"
#include "transport/AvahiServiceAdvertiser.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace druvel::discovery {
namespace {

using testsupport::AvahiDaemonInNamespace;
using testsupport::waitFor;

struct AvahiHostBrowserIntegration : ::testing::Test {
    static void SetUpTestSuite() {
        daemon = &AvahiDaemonInNamespace::shared(std::string(DRUVEL_TEST_DATA_DIR) + "/avahi-namespace.sh");
    }

    void SetUp() override { DRUVEL_REQUIRE_AVAHI(*daemon); }

    static AvahiDaemonInNamespace* daemon;
};

AvahiDaemonInNamespace* AvahiHostBrowserIntegration::daemon = nullptr;

// What the update handler received, read from the test's thread.
class Deliveries {
public:
    HostBrowser::UpdateHandler handler() {
        return [this](const std::vector<DiscoveredHost>& hosts) {
            std::lock_guard guard(mutex_);
            lists_.push_back(hosts);
        };
    }

    std::optional<std::vector<DiscoveredHost>> last() const {
        std::lock_guard guard(mutex_);
        if (lists_.empty()) {
            return std::nullopt;
        }
        return lists_.back();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<DiscoveredHost>> lists_;
};

TEST_F(AvahiHostBrowserIntegration, FindsTheAdvertisedHostWithItsTXTValues) {
    const std::vector<std::uint8_t> fingerprint{0x0A, 0xFF, 0x00, 0x7B, 0x11};
    transport::AvahiServiceAdvertiser advertiser([](const std::string&) {});
    advertiser.publish(BonjourTXT::makeAdvertisement("Studio Mac", fingerprint, false, {1, 4}), 57890);

    BonjourHostBrowser browser(std::make_shared<AvahiBonjourBrowseBackend>([](const std::string&) {}));
    Deliveries deliveries;
    browser.start(deliveries.handler());

    const auto shows = [&](bool pairing) {
        const auto hosts = deliveries.last();
        return hosts && hosts->size() == 1 && (*hosts)[0].id == "Studio Mac" && (*hosts)[0].isInPairingMode == pairing;
    };
    ASSERT_TRUE(waitFor([&] { return shows(false); }));
    const DiscoveredHost host = deliveries.last()->front();
    EXPECT_EQ(host.displayName, "Studio Mac");
    EXPECT_EQ(host.fingerprintPrefix, "0aff007b");
    EXPECT_EQ(host.protocolVersion, (protocol::ProtocolVersion{1, 4}));
    EXPECT_EQ(host.endpoint, protocol::HostEndpoint::bonjour("Studio Mac", "_druvel._udp", "local"));

    // The pairing window opens: the TXT record changes in place and the list is delivered again.
    advertiser.publish(BonjourTXT::makeAdvertisement("Studio Mac", fingerprint, true, {1, 4}), 57890);
    EXPECT_TRUE(waitFor([&] { return shows(true); }));

    advertiser.withdraw();
    EXPECT_TRUE(waitFor([&] {
        const auto hosts = deliveries.last();
        return hosts && hosts->empty();
    }));
    browser.stop();
}

} // namespace
} // namespace druvel::discovery
