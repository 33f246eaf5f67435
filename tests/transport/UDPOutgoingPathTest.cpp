// The client's datagram paths over loopback: viability lost on the kernel's unreachable reports and
// regained when the peer answers, the better-path check after routing changes, and DNS-SD endpoints
// resolved before connecting.

#include "tests/support/FakeBonjourServiceResolver.h"
#include "tests/support/FakeMonotonicClock.h"
#include "transport/UDPDatagramPath.h"
#include "transport/UDPSocket.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace druvel::transport {
namespace {

using protocol::HostEndpoint;
using udp = asio::ip::udp;

struct OutgoingPathTest : ::testing::Test {
    // Runs the path's queue until `condition` holds (bounded so a broken test cannot hang).
    bool runUntil(const std::function<bool()>& condition) {
        for (int i = 0; i < 500 && !condition(); ++i) {
            context.restart();
            context.run_for(std::chrono::milliseconds(10));
        }
        return condition();
    }
    void runPending() {
        context.restart();
        context.poll();
    }

    std::shared_ptr<UDPDatagramPath> makePath(HostEndpoint endpoint, OutgoingPathServices services) {
        return UDPDatagramPath::makeOutgoing(
            context, std::move(endpoint), NetworkServiceClass::interactiveVideo, clock,
            [this](ByteView datagram, const std::shared_ptr<UDPDatagramPath>&) {
                received.emplace_back(datagram.begin(), datagram.end());
            },
            std::move(services));
    }

    // A loopback socket for the peer, on `port` (0: any).
    udp::socket peerSocket(std::uint16_t port = 0) {
        return udp::socket(context, udp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }

    // Waits for one datagram on `peer` and returns where it came from.
    udp::endpoint receiveOn(udp::socket& peer) {
        std::array<std::uint8_t, 64> buffer{};
        udp::endpoint from;
        peer.receive_from(asio::buffer(buffer), from);
        return from;
    }

    asio::io_context context;
    std::shared_ptr<testsupport::FakeMonotonicClock> clock = std::make_shared<testsupport::FakeMonotonicClock>(5'000'000);
    std::vector<Bytes> received;
    const Bytes datagram{1, 2, 3};
};

TEST_F(OutgoingPathTest, APortNobodyListensOnMakesThePathNotViableUntilThePeerAnswers) {
    auto closed = peerSocket();
    const std::uint16_t port = closed.local_endpoint().port();
    closed.close();

    auto path = makePath(HostEndpoint::hostPort("127.0.0.1", port), {nullptr, {}, false});
    path->start();
    ASSERT_TRUE(path->isReady());
    EXPECT_TRUE(path->isViable());
    path->send(datagram);
    ASSERT_TRUE(runUntil([&] { return !path->isViable(); }));
    EXPECT_FALSE(path->isHealthy());
    // Refused is a report about the peer, not the end of the flow: no failure, no restart needed.
    EXPECT_FALSE(path->failed());

    // Somebody listens now and answers: the path is viable again and the answer is delivered.
    auto peer = peerSocket(port);
    path->send(datagram);
    const udp::endpoint client = receiveOn(peer);
    peer.send_to(asio::buffer(datagram), client);
    ASSERT_TRUE(runUntil([&] { return !received.empty(); }));
    EXPECT_TRUE(path->isViable());
    EXPECT_TRUE(path->isHealthy());
    EXPECT_EQ(received.front(), datagram);
}

TEST_F(OutgoingPathTest, RoutingChangesReportABetterPathOrNoRouteByTheSourceAddressTheSystemWouldUse) {
    auto peer = peerSocket();
    std::optional<asio::ip::address> source = asio::ip::make_address("127.0.0.1");
    auto path = makePath(HostEndpoint::hostPort("127.0.0.1", peer.local_endpoint().port()),
                         {nullptr, [&](const udp::endpoint&) { return source; }, false});
    path->start();
    ASSERT_TRUE(path->isHealthy());

    struct Step {
        const char* what;
        std::optional<std::string> source;
        bool viable;
        bool betterPath;
    };
    const std::vector<Step> steps{
        {"same source address", "127.0.0.1", true, false},
        {"the system would now send from another address", "127.0.0.2", true, true},
        {"back on the socket's address", "127.0.0.1", true, false},
        {"no route toward the peer", std::nullopt, false, false},
        {"a route again", "127.0.0.1", true, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        source = step.source ? std::optional(asio::ip::make_address(*step.source)) : std::nullopt;
        path->routesChanged();
        EXPECT_EQ(path->isViable(), step.viable);
        EXPECT_EQ(path->hasBetterPath(), step.betterPath);
        EXPECT_EQ(path->isHealthy(), step.viable && !step.betterPath);
    }

    // A restart takes the new route: the reports start over.
    source = asio::ip::make_address("127.0.0.2");
    path->routesChanged();
    ASSERT_TRUE(path->hasBetterPath());
    path->restart(clock->now());
    EXPECT_FALSE(path->hasBetterPath());
    EXPECT_TRUE(path->isViable());
}

TEST_F(OutgoingPathTest, TheSystemsOwnSourceAddressCheckFindsNoBetterPathOnLoopback) {
    auto peer = peerSocket();
    auto path = makePath(HostEndpoint::hostPort("127.0.0.1", peer.local_endpoint().port()), {nullptr, {}, true});
    path->start();
    path->routesChanged();
    EXPECT_TRUE(path->isHealthy());
    EXPECT_EQ(UDPSocket::sourceAddressToward(context, peer.local_endpoint()), asio::ip::make_address("127.0.0.1"));
}

TEST_F(OutgoingPathTest, ADNSSDEndpointConnectsToTheAddressItResolvesTo) {
    auto peer = peerSocket();
    auto resolver = std::make_shared<testsupport::FakeBonjourServiceResolver>();
    auto path = makePath(HostEndpoint::bonjour("Studio", "_druvel._udp", "local."), {resolver, {}, false});
    EXPECT_EQ(path->endpointDescription(), "Studio._druvel._udp.local.");
    path->start();
    ASSERT_EQ(resolver->requestCount(), 1u);
    EXPECT_EQ(resolver->service(0), (HostEndpoint::Bonjour{"Studio", "_druvel._udp", "local."}));
    EXPECT_FALSE(path->isReady());
    EXPECT_FALSE(path->resolvedEndpoint());
    // Sent while resolving (the first handshake packet): kept until the flow is connected.
    path->send(Bytes{9});

    // The answer comes on the resolver's thread in real life; the path carries it over to its queue.
    resolver->answer(0, {peer.local_endpoint()});
    ASSERT_TRUE(runUntil([&] { return path->isReady(); }));
    const std::string port = std::to_string(peer.local_endpoint().port());
    EXPECT_EQ(path->resolvedEndpoint(), HostEndpoint::hostPort("127.0.0.1", peer.local_endpoint().port()));
    EXPECT_NE(path->endpointDescription().find("127.0.0.1:" + port), std::string::npos);
    path->send(datagram);
    std::array<std::uint8_t, 64> buffer{};
    for (const Bytes& expected : {Bytes{9}, datagram}) {
        const std::size_t size = peer.receive(asio::buffer(buffer));
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size)), expected);
    }
}

TEST_F(OutgoingPathTest, AServiceThatCannotBeResolvedFailsThePathAndARestartAsksAgain) {
    auto resolver = std::make_shared<testsupport::FakeBonjourServiceResolver>();
    auto path = makePath(HostEndpoint::bonjour("Gone", "_druvel._udp", "local."), {resolver, {}, false});
    path->start();
    resolver->answer(0, {});
    ASSERT_TRUE(runUntil([&] { return path->failed(); }));
    EXPECT_FALSE(path->isReady());

    // A send a second after the last restart restarts the path, which resolves again; replacing the
    // connection cancels the pending resolution and a late answer to it changes nothing.
    clock->advance(UDPDatagramPath::restartInterval);
    path->send(datagram);
    ASSERT_EQ(resolver->requestCount(), 2u);
    EXPECT_FALSE(path->failed());
    path->restart(clock->now());
    ASSERT_EQ(resolver->requestCount(), 3u);
    EXPECT_TRUE(resolver->cancelled(1));
    auto peer = peerSocket();
    resolver->answer(1, {peer.local_endpoint()});
    runPending();
    EXPECT_FALSE(path->isReady());
    EXPECT_FALSE(path->resolvedEndpoint());

    // Cancelling the path cancels its resolution too.
    path->cancel();
    EXPECT_TRUE(resolver->cancelled(2));
}

TEST_F(OutgoingPathTest, WithoutAResolverADNSSDEndpointFails) {
    auto path = makePath(HostEndpoint::bonjour("Studio", "_druvel._udp", "local."), {nullptr, {}, false});
    path->start();
    EXPECT_TRUE(path->failed());
}

} // namespace
} // namespace druvel::transport
