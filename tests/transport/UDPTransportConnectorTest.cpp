// The connector over loopback against our own listener: IK and XX sessions carrying messages both
// ways, the outcomes without a session, the paths' end with the session; and the endpoint classifier.

#include "tests/support/FakeBonjourServiceResolver.h"
#include "tests/support/LoopbackUDP.h"
#include "tests/support/RecordingTransportSessionDelegate.h"
#include "tests/transport/UDPTestWorld.h"
#include "transport/EndpointClassifier.h"
#include "transport/UDPTransportSession.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace druvel::transport {
namespace {

using protocol::HostEndpoint;
using testsupport::LoopbackSocket;
using testsupport::RecordingTransportSessionDelegate;
using testsupport::waitFor;
using test::UDPWorld;

// Answers every Ping with a Pong, on the host side.
class PingAnswerer final : public TransportSessionDelegate {
public:
    void didChangeState(const std::shared_ptr<TransportSession>&, const TransportState&) override {}
    void didReceiveMessage(const std::shared_ptr<TransportSession>& session,
                           const protocol::SessionMessage& message) override {
        if (const auto* ping = std::get_if<protocol::Ping>(&message)) {
            protocol::Pong pong;
            pong.id = ping->id;
            pong.clientSendTime = ping->clientSendTime;
            session->send(protocol::SessionMessage(pong));
        }
    }
    void didReceiveVideoFrame(const std::shared_ptr<TransportSession>&, const protocol::EncodedVideoFrame&,
                              const FrameReceiveTiming&) override {}
    void didLoseVideoFrame(const std::shared_ptr<TransportSession>&, protocol::FrameNumber, protocol::StreamID) override {}
    void didUpdateStats(const std::shared_ptr<TransportSession>&, const TransportStats&) override {}
};

struct ConnectorTest : ::testing::Test {
    std::uint16_t startHost() {
        // The listener's queue may still hand over a late session (another path of an attempt)
        // after the test has ended: the callback holds only what it shares.
        listener->start(0, std::nullopt,
                        [answerer = answerer, delegateQueue = delegateQueue,
                         hostSessions = hostSessions](const std::shared_ptr<TransportSession>& session) {
                            session->setDelegate(answerer, delegateQueue);
                            std::lock_guard guard(hostSessions->lock);
                            hostSessions->sessions.push_back(session);
                        });
        return listener->waitUntilReady();
    }

    TransportConnector::Outcome connect(std::vector<HostEndpoint> endpoints,
                                        std::optional<protocol::StaticPublicKey> key,
                                        std::shared_ptr<ConnectCancellation> cancellation = nullptr) {
        std::promise<TransportConnector::Outcome> outcome;
        connector->connectSession(
            std::move(endpoints), std::move(key),
            [&](TransportConnector::Outcome result) { outcome.set_value(std::move(result)); }, std::move(cancellation));
        return outcome.get_future().get();
    }

    // Runs `check` on the session's transport queue (through a statistics read) and waits for it.
    static void onSessionQueue(const std::shared_ptr<TransportSession>& session, std::function<void()> check) {
        auto udp = std::dynamic_pointer_cast<UDPTransportSession>(session);
        std::promise<void> done;
        udp->readStatistics([&](const TransportStats&, const TransportDiagnostics&) {
            check();
            done.set_value();
        });
        done.get_future().get();
    }

    UDPWorld world;
    std::shared_ptr<UDPTransportListener> listener = world.makeListener();
    std::shared_ptr<UDPTransportConnector> connector = world.makeConnector();
    std::shared_ptr<platform::AsioSerialQueue> delegateQueue = std::make_shared<platform::AsioSerialQueue>("test.host");
    std::shared_ptr<PingAnswerer> answerer = std::make_shared<PingAnswerer>();
    struct HostSessions {
        std::mutex lock;
        std::vector<std::shared_ptr<TransportSession>> sessions;
    };
    std::shared_ptr<HostSessions> hostSessions = std::make_shared<HostSessions>();

    ~ConnectorTest() override { listener->stop(); }
};

TEST_F(ConnectorTest, IKAndXXSessionsCarryMessagesBothWays) {
    world.pairClient();
    const std::uint16_t port = startHost();
    for (const bool ik : {true, false}) {
        SCOPED_TRACE(ik ? "IK" : "XX");
        std::optional<protocol::StaticPublicKey> key;
        if (ik) {
            key = protocol::StaticPublicKey{world.hostKey.publicKey()};
        }
        auto outcome = connect({HostEndpoint::hostPort("127.0.0.1", port)}, key);
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<TransportSession>>(outcome));
        auto session = std::get<std::shared_ptr<TransportSession>>(outcome);
        EXPECT_EQ(session->remoteStaticKey(), protocol::StaticPublicKey{world.hostKey.publicKey()});
        auto delegate = std::make_shared<RecordingTransportSessionDelegate>();
        session->setDelegate(delegate, delegateQueue);
        for (std::uint32_t id = 1; id <= 3; ++id) {
            session->send(protocol::SessionMessage{protocol::Ping{id, {}}});
        }
        ASSERT_TRUE(waitFor([&] { return delegate->messages().size() == 3; }));
        const auto messages = delegate->messages();
        for (std::uint32_t id = 1; id <= 3; ++id) {
            EXPECT_EQ(std::get<protocol::Pong>(messages[id - 1]).id, id);
        }
        EXPECT_EQ(session->resolvedEndpoint(), HostEndpoint::hostPort("127.0.0.1", port));
        session->close(protocol::GoodbyeReason::normal);
    }
}

TEST_F(ConnectorTest, AnEmptyListOrOnlyUnusableEndpointsGiveNoEndpoints) {
    for (const auto& endpoints : std::vector<std::vector<HostEndpoint>>{{}, {HostEndpoint::hostPort("127.0.0.1", 0)}}) {
        const auto outcome = connect(endpoints, std::nullopt);
        ASSERT_TRUE(std::holds_alternative<TransportConnectError>(outcome));
        EXPECT_EQ(std::get<TransportConnectError>(outcome), TransportConnectError::noEndpoints());
    }
}

TEST_F(ConnectorTest, CancellingBeforeTheAttemptStartsSendsNoHandshake) {
    LoopbackSocket host;
    auto cancellation = std::make_shared<ConnectCancellation>();
    cancellation->cancel();
    const auto outcome = connect({HostEndpoint::hostPort("127.0.0.1", host.port())}, std::nullopt, cancellation);
    ASSERT_TRUE(std::holds_alternative<TransportConnectError>(outcome));
    EXPECT_EQ(std::get<TransportConnectError>(outcome), TransportConnectError::cancelled());
    EXPECT_FALSE(host.receive(std::chrono::milliseconds(300)));
}

TEST_F(ConnectorTest, CancellingDuringTheAttemptEndsItWithCancelled) {
    LoopbackSocket silentHost; // receives the handshake, never answers
    auto cancellation = std::make_shared<ConnectCancellation>();
    std::promise<TransportConnector::Outcome> outcome;
    connector->connectSession(
        {HostEndpoint::hostPort("127.0.0.1", silentHost.port())}, std::nullopt,
        [&](TransportConnector::Outcome result) { outcome.set_value(std::move(result)); }, cancellation);
    ASSERT_TRUE(silentHost.receive());
    cancellation->cancel();
    const auto result = outcome.get_future().get();
    EXPECT_EQ(std::get<TransportConnectError>(result), TransportConnectError::cancelled());
}

TEST_F(ConnectorTest, ClosingTheSessionCancelsEveryPathOfTheAttempt) {
    const std::uint16_t port = startHost();
    LoopbackSocket silent; // a second endpoint that never answers
    auto outcome = connect({HostEndpoint::hostPort("127.0.0.1", port), HostEndpoint::hostPort("127.0.0.1", silent.port()),
                            HostEndpoint::hostPort("::1", port)},
                           std::nullopt);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<TransportSession>>(outcome));
    auto session = std::get<std::shared_ptr<TransportSession>>(outcome);
    auto udp = std::dynamic_pointer_cast<UDPTransportSession>(session);
    std::vector<std::shared_ptr<UDPDatagramPath>> paths;
    onSessionQueue(session, [&] {
        for (const auto& path : udp->core()->knownPaths()) {
            paths.push_back(std::dynamic_pointer_cast<UDPDatagramPath>(path));
        }
    });
    ASSERT_EQ(paths.size(), 3u);
    session->close(protocol::GoodbyeReason::normal);
    ASSERT_TRUE(waitFor([&] {
        bool all = true;
        onSessionQueue(session, [&] {
            for (const auto& path : paths) {
                all = all && path->cancelRequested();
            }
        });
        return all;
    }));
}

TEST_F(ConnectorTest, ADNSSDEndpointIsResolvedAndConnected) {
    world.pairClient();
    const std::uint16_t port = startHost();
    auto resolver = std::make_shared<testsupport::FakeBonjourServiceResolver>();
    resolver->answerAtOnce("Studio", {asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), port)});
    connector = world.makeConnector(resolver);

    auto outcome = connect({HostEndpoint::bonjour("Studio", "_druvel._udp", "local.")},
                           protocol::StaticPublicKey{world.hostKey.publicKey()});
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<TransportSession>>(outcome));
    auto session = std::get<std::shared_ptr<TransportSession>>(outcome);
    EXPECT_EQ(resolver->service(0), (HostEndpoint::Bonjour{"Studio", "_druvel._udp", "local."}));
    // The session reports the address the service resolved to.
    EXPECT_EQ(session->resolvedEndpoint(), HostEndpoint::hostPort("127.0.0.1", port));
    auto delegate = std::make_shared<RecordingTransportSessionDelegate>();
    session->setDelegate(delegate, delegateQueue);
    session->send(protocol::SessionMessage{protocol::Ping{7, {}}});
    ASSERT_TRUE(waitFor([&] { return delegate->messages().size() == 1; }));
    EXPECT_EQ(std::get<protocol::Pong>(delegate->messages().front()).id, 7u);
    session->close(protocol::GoodbyeReason::normal);
}

TEST_F(ConnectorTest, AServiceThatCannotBeResolvedEndsTheAttemptAsTheHandshakeDoes) {
    auto resolver = std::make_shared<testsupport::FakeBonjourServiceResolver>();
    resolver->answerAtOnce("Gone", {});
    connector = world.makeConnector(resolver);
    // Nothing answers: the handshake's retransmission limit ends the attempt, and its resolutions
    // are cancelled with its paths.
    const auto outcome = connect({HostEndpoint::bonjour("Gone", "_druvel._udp", "local.")}, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<TransportConnectError>(outcome));
    EXPECT_EQ(std::get<TransportConnectError>(outcome), TransportConnectError::timeout());
    ASSERT_GE(resolver->requestCount(), 1u);
    EXPECT_TRUE(waitFor([&] {
        for (std::size_t i = 0; i < resolver->requestCount(); ++i) {
            if (!resolver->cancelled(i)) {
                return false;
            }
        }
        return true;
    }));
}

TEST(EndpointClassifierTest, LocalNetworkHostsAreToldApartFromTheRest) {
    const std::vector<std::pair<std::string, bool>> table{
        {"192.168.1.20", true},    {"10.0.0.5", true},          {"172.20.1.1", true},
        {"169.254.3.4", true},     {"127.0.0.1", true},         {"[fe80::1]", true},
        {"::1", true},             {"fd12::1", true},           {"localhost", true},
        {"Studio.local", true},    {"STUDIO.LOCAL.", true},     {"172.32.0.1", false},
        {"100.101.102.103", false}, {"8.8.8.8", false},         {"fd7a:115c:a1e0::5", false},
        {"2001:db8::1", false},    {"studio", false},           {"studio.tail1234.ts.net", false},
        {"10.0.0", false},         {"10.0.0.256", false},       {"169.253.1.1", false},
        {"172.15.0.1", false},     {"192.169.0.1", false},      {"example.com", false},
    };
    for (const auto& [host, lan] : table) {
        EXPECT_EQ(EndpointClassifier::isLAN(host), lan) << host;
    }
    EXPECT_TRUE(EndpointClassifier::isLAN(HostEndpoint::bonjour("Studio", "_druvel._udp", "local.")));
    EXPECT_FALSE(EndpointClassifier::isLAN(HostEndpoint::hostPort("8.8.8.8", 57890)));
}

} // namespace
} // namespace druvel::transport
