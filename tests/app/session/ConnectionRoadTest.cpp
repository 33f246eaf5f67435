#include "tests/app/session/ControllerHarness.h"

namespace druvel::session::test {
namespace {

using hostcore::ClientConnectionPhase;
using transport::TransportCloseReason;
using transport::TransportState;

class ConnectionRoad : public ControllerHarness {
protected:
    ConnectionRoad() { startListening(); }
};

class ConnectionRoadWhileStopped : public ControllerHarness {};

TEST_F(ConnectionRoadWhileStopped, AStoppedControllerClosesNewSessionsAndStoresNone) {
    const auto count = published.size();
    const auto transport = std::make_shared<testsupport::FakeTransportSession>(keyOf(1));
    // Never started: hand the session over the way the listener would.
    controller->acceptSession(transport);
    transport->deliverState(TransportState::established(true));
    transport->deliverMessage(helloOf("Anna"));
    run();
    EXPECT_EQ(transport->closes(), std::vector{protocol::GoodbyeReason::hostShuttingDown});
    EXPECT_EQ(controller->sessionCount(), 0u);
    EXPECT_TRUE(transport->sent().empty());
    EXPECT_EQ(published.size(), count);
}

TEST_F(ConnectionRoad, AHelloBufferedBeforeTheDelegateIsSetIsHandledAfterRegistration) {
    peerStore->save(peerOf(1, "Anna"));
    const auto transport = std::make_shared<testsupport::FakeTransportSession>(keyOf(1));
    transport->deliverState(TransportState::established(true));
    transport->deliverMessage(helloOf("Anna"));
    ASSERT_FALSE(transport->hasDelegate());
    listener->accept(transport);
    run();
    EXPECT_EQ(messagesOf<protocol::HelloAck>(*transport).size(), 1u);
    ASSERT_TRUE(snapshot().connection);
    EXPECT_EQ(snapshot().connection->phase, ClientConnectionPhase::streaming());
}

TEST_F(ConnectionRoad, APairedStoredPeerIsAuthenticated) {
    const auto count = published.size();
    const auto transport = authenticate(1);
    EXPECT_EQ(eventTexts().back(), "「Anna」已通過驗證");
    EXPECT_EQ(published.size(), count + 1);
    ASSERT_TRUE(published.back().connection);
    const auto& connection = *published.back().connection;
    EXPECT_EQ(connection.clientName, "Anna");
    EXPECT_EQ(connection.phase, ClientConnectionPhase::authenticating());
    EXPECT_EQ(connection.fingerprint, security::shortFingerprint(security::sha256(keyOf(1).rawRepresentation)));
    EXPECT_EQ(wake->calls().back(), "declareUserActivity Druvel：iPhone 遠端連線中");
}

TEST_F(ConnectionRoad, ARemovedPeerIsRefusedWithoutGoodbyeAndPublishesOnlyWhenClosed) {
    const auto transport = connect(1, false);
    const auto count = published.size();
    transport->deliverState(TransportState::established(true));
    run();
    EXPECT_EQ(eventTexts().back(), "拒絕已移除配對的裝置");
    EXPECT_TRUE(transport->sent().empty());
    EXPECT_EQ(transport->closes(), std::vector{protocol::GoodbyeReason::notPaired});
    EXPECT_EQ(published.size(), count);

    transport->deliverState(TransportState::closed(TransportCloseReason::local(protocol::GoodbyeReason::notPaired)));
    run();
    EXPECT_EQ(published.size(), count + 1);
    EXPECT_EQ(controller->sessionCount(), 0u);
    EXPECT_EQ(eventTexts().back(), "拒絕已移除配對的裝置");   // not the active session: no end line
}

TEST_F(ConnectionRoad, AnUnpairedDeviceWaitsForPairing) {
    const auto transport = connect(2, false);
    transport->deliverState(TransportState::established(false));
    run();
    EXPECT_EQ(eventTexts().back(), "未配對的裝置已連線，等待配對");
    EXPECT_EQ(published.back().pendingPairingSessions, 1);
    EXPECT_FALSE(published.back().connection);
    // Recovering changes no snapshot of a pairing connection.
    const auto count = published.size();
    transport->deliverState(TransportState::recovering(1));
    run();
    EXPECT_EQ(published.size(), count);
    EXPECT_TRUE(injector->calls().empty() ||
                injector->calls().back() != testsupport::RecordingInputInjector::Call::releaseAll);

    transport->deliverState(TransportState::closed(TransportCloseReason::timeout()));
    run();
    EXPECT_EQ(published.back().pendingPairingSessions, 0);
}

TEST_F(ConnectionRoad, RecoveringGivesOneEventReleasesInputOnEveryAttemptAndOneRecoveredLine) {
    const auto transport = activate(1);
    const auto lines = eventTexts().size();
    const auto count = published.size();
    const auto releases = [&] {
        const auto calls = injector->calls();
        return std::count(calls.begin(), calls.end(), testsupport::RecordingInputInjector::Call::releaseAll);
    };
    const auto before = releases();
    for (std::int64_t attempt : {1, 2, 3}) {
        transport->deliverState(TransportState::recovering(attempt));
        run();
        EXPECT_EQ(published.back().connection->phase, ClientConnectionPhase::recovering(1));
    }
    EXPECT_EQ(releases() - before, 3);
    EXPECT_EQ(published.size(), count + 3);
    EXPECT_EQ(eventTexts().size(), lines + 1);
    EXPECT_EQ(eventTexts().back(), "連線中斷，重新連線中…");

    transport->deliverState(TransportState::established(true));
    transport->deliverState(TransportState::established(true));
    run();
    EXPECT_EQ(eventTexts().size(), lines + 2);
    EXPECT_EQ(eventTexts().back(), "「Anna」已恢復連線");
    EXPECT_EQ(published.back().connection->phase, ClientConnectionPhase::streaming());
}

TEST_F(ConnectionRoad, StatisticsOfANonActiveSessionAreNotPublished) {
    const auto other = connect(2, false);
    other->deliverState(TransportState::established(false));
    run();
    const auto count = published.size();
    other->deliverStats(transport::TransportStats{});
    run();
    EXPECT_EQ(published.size(), count);
}

TEST_F(ConnectionRoad, SentFrameRateIsMeasuredFromTheSinkBetweenStatistics) {
    const auto transport = activate(1);
    runChains();
    const auto sink = pipelines.at(0)->sink();
    ASSERT_TRUE(sink);
    transport->deliverStats(transport::TransportStats{});
    run();
    EXPECT_EQ(published.back().connection->sentFPS, 0);
    for (int i = 0; i < 30; ++i) {
        sink->sendVideoFrame(protocol::EncodedVideoFrame{});
    }
    executor.advance(500'000);
    transport->deliverStats(transport::TransportStats{});
    run();
    EXPECT_DOUBLE_EQ(published.back().connection->sentFPS, 60);
    for (int i = 0; i < 20; ++i) {
        sink->sendVideoFrame(protocol::EncodedVideoFrame{});
    }
    executor.advance(500'000);
    transport->deliverStats(transport::TransportStats{});
    run();
    EXPECT_DOUBLE_EQ(published.back().connection->sentFPS, 50);
    EXPECT_EQ(transport->framesSent(), 50u);
}

TEST_F(ConnectionRoad, APingWhileAwaitingHelloIsDroppedAndAGoodbyeIsHandled) {
    const auto transport = authenticate(1);
    const auto count = published.size();
    transport->deliverMessage(protocol::Ping{});
    run();
    EXPECT_EQ(published.size(), count);
    transport->deliverMessage(protocol::Goodbye{protocol::GoodbyeReason::normal, std::nullopt});
    run();
    EXPECT_EQ(eventTexts().back(), "「Anna」中斷連線（正常結束）");
}

TEST_F(ConnectionRoad, OnlyTheActiveSessionEndingByTheTransportRecordsTheEndLine) {
    const auto transport = activate(1);
    transport->deliverState(TransportState::closed(TransportCloseReason::networkError("hostUnreachable")));
    run();
    EXPECT_EQ(eventTexts().back(), "連線結束（網路錯誤 hostUnreachable）");
    EXPECT_FALSE(published.back().connection);
    EXPECT_EQ(controller->sessionCount(), 0u);
    // Events after removal are ignored.
    const auto count = published.size();
    transport->deliverMessage(helloOf("Anna"));
    transport->deliverStats(transport::TransportStats{});
    run();
    EXPECT_EQ(published.size(), count);
}

} // namespace
} // namespace druvel::session::test
