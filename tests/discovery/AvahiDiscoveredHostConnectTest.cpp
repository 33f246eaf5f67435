// From discovery to a session, against a real avahi-daemon in a network namespace this program
// creates (tests/support/AvahiDaemonInNamespace): the host's listener publishes its service through
// the Avahi advertiser, the phone side finds it with the host browser, checks the advertised
// fingerprint against the host key it holds, connects with IK to the discovered Bonjour endpoint
// (resolved through Avahi by the connector) and gets its Ping answered.
//
// The daemon only sees the namespace's interfaces, so the address it resolves the service to is
// reachable only from inside: the test thread enters the namespace before any of the listener's or
// connector's threads and sockets exist (threads start in their creator's namespace) and leaves it
// once they are gone.

#include "discovery/AvahiBonjourBrowseBackend.h"
#include "discovery/BonjourHostBrowser.h"
#include "discovery/BonjourTXT.h"
#include "tests/support/AvahiDaemonInNamespace.h"
#include "tests/support/LoopbackUDP.h"
#include "tests/support/RecordingTransportSessionDelegate.h"
#include "tests/transport/UDPTestWorld.h"
#include "transport/AvahiBonjourServiceResolver.h"
#include "transport/AvahiServiceAdvertiser.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace druvel::discovery {
namespace {

using testsupport::AvahiDaemonInNamespace;
using testsupport::RecordingTransportSessionDelegate;
using testsupport::waitFor;

struct AvahiDiscoveredHostConnect : ::testing::Test {
    static void SetUpTestSuite() {
        daemon = &AvahiDaemonInNamespace::shared(std::string(DRUVEL_TEST_DATA_DIR) + "/avahi-namespace.sh");
    }

    void SetUp() override { DRUVEL_REQUIRE_AVAHI(*daemon); }

    static AvahiDaemonInNamespace* daemon;
};

AvahiDaemonInNamespace* AvahiDiscoveredHostConnect::daemon = nullptr;

// Moves the calling thread into the network namespace of `pid` and back when it goes out of scope.
class InNetworkNamespace {
public:
    explicit InNetworkNamespace(pid_t pid) {
        original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        entered_ = original_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) {
            ::close(target);
        }
    }
    ~InNetworkNamespace() {
        if (entered_) {
            ::setns(original_, CLONE_NEWNET);
        }
        if (original_ >= 0) {
            ::close(original_);
        }
    }
    InNetworkNamespace(const InNetworkNamespace&) = delete;
    InNetworkNamespace& operator=(const InNetworkNamespace&) = delete;

    bool entered() const { return entered_; }

private:
    int original_ = -1;
    bool entered_ = false;
};

// The latest host list the browser delivered, read from the test's thread.
class LatestHosts {
public:
    HostBrowser::UpdateHandler handler() {
        return [this](const std::vector<DiscoveredHost>& hosts) {
            std::lock_guard guard(mutex_);
            hosts_ = hosts;
        };
    }
    std::vector<DiscoveredHost> hosts() const {
        std::lock_guard guard(mutex_);
        return hosts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<DiscoveredHost> hosts_;
};

TEST_F(AvahiDiscoveredHostConnect, TheClientFindsTheHostByBrowsingAndConnectsWithIKToItsBonjourEndpoint) {
    const InNetworkNamespace inside(daemon->processID());
    ASSERT_TRUE(inside.entered());

    transport::test::UDPWorld world;
    world.pairClient();
    const Bytes hostFingerprint = security::sha256(world.hostKey.publicKey());

    // The host: its listener publishes the service with the host's TXT values once bound, and its
    // owner answers pings.
    auto hostDelegate = std::make_shared<RecordingTransportSessionDelegate>();
    hostDelegate->onMessage = [](const std::shared_ptr<transport::TransportSession>& session,
                                 const protocol::SessionMessage& message) {
        if (const auto* ping = std::get_if<protocol::Ping>(&message)) {
            protocol::Pong pong;
            pong.id = ping->id;
            pong.clientSendTime = ping->clientSendTime;
            session->send(protocol::SessionMessage(pong));
        }
    };
    auto hostDelegateQueue = std::make_shared<platform::AsioSerialQueue>("test.host");
    auto listener = std::make_shared<transport::UDPTransportListener>(
        std::make_shared<security::NoiseHandshakeFactory>(world.hostKey), world.store, world.messageCodec,
        world.metadataCodec, "Desk Mac", transport::TransportConfiguration{},
        transport::NetworkServiceClass::interactiveVideo, world.hostExecutor,
        std::make_shared<transport::AvahiServiceAdvertiser>([](const std::string&) {}));
    listener->start(0,
                    BonjourTXT::makeAdvertisement("Desk Mac", hostFingerprint, false,
                                                  protocol::ProtocolVersion::current()),
                    [&](const std::shared_ptr<transport::TransportSession>& session) {
                        session->setDelegate(hostDelegate, hostDelegateQueue);
                    });
    listener->waitUntilReady();

    // The phone: browse until the host shows up.
    BonjourHostBrowser browser(std::make_shared<AvahiBonjourBrowseBackend>([](const std::string&) {}));
    LatestHosts latest;
    browser.start(latest.handler());
    const auto found = [&]() -> std::optional<DiscoveredHost> {
        for (const auto& host : latest.hosts()) {
            if (host.displayName == "Desk Mac") {
                return host;
            }
        }
        return std::nullopt;
    };
    ASSERT_TRUE(waitFor([&] { return found().has_value(); }, std::chrono::seconds(20)));
    const DiscoveredHost host = *found();
    browser.stop();
    EXPECT_EQ(host.protocolVersion, protocol::ProtocolVersion::current());
    EXPECT_FALSE(host.isInPairingMode);
    ASSERT_TRUE(std::holds_alternative<protocol::HostEndpoint::Bonjour>(host.endpoint.value))
        << "the browser hands over the service, not an address";

    // The phone knows this host's key from pairing; the advertised fingerprint must be that key's.
    const protocol::StaticPublicKey knownHostKey{world.hostKey.publicKey()};
    ASSERT_EQ(host.fingerprintPrefix, BonjourTXT::fingerprintPrefix(security::sha256(knownHostKey.rawRepresentation)));

    auto connector = world.makeConnector(
        std::make_shared<transport::AvahiBonjourServiceResolver>([](const std::string&) {}));
    auto session = connector->connectSession({host.endpoint}, knownHostKey);
    auto clientDelegate = std::make_shared<RecordingTransportSessionDelegate>();
    auto clientDelegateQueue = std::make_shared<platform::AsioSerialQueue>("test.client");
    session->setDelegate(clientDelegate, clientDelegateQueue);
    session->send(protocol::SessionMessage{protocol::Ping{7, {}}});

    const auto pongs = [&] {
        std::vector<std::uint32_t> ids;
        for (const auto& message : clientDelegate->messages()) {
            if (const auto* pong = std::get_if<protocol::Pong>(&message)) {
                ids.push_back(pong->id);
            }
        }
        return ids;
    };
    EXPECT_TRUE(waitFor([&] { return !pongs().empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(pongs(), std::vector<std::uint32_t>{7});

    session->close(protocol::GoodbyeReason::normal);
    listener->stop();
}

} // namespace
} // namespace druvel::discovery
