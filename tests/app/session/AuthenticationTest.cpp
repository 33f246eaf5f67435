#include "tests/app/session/ControllerHarness.h"

namespace druvel::session::test {
namespace {

using testsupport::RecordingInputInjector;
using transport::TransportCloseReason;
using transport::TransportState;

class Authentication : public ControllerHarness {
protected:
    Authentication() { startListening(); }

    long releases() const {
        const auto calls = injector->calls();
        return std::count(calls.begin(), calls.end(), RecordingInputInjector::Call::releaseAll);
    }
};

TEST_F(Authentication, ANewerConnectionReplacesTheActiveOne) {
    const auto first = activate(1, helloOf("Anna"));
    runChains();
    const auto releasesBefore = releases();
    const auto activityBefore = wake->count("declareUserActivity");

    const auto second = authenticate(2, "Ben");

    EXPECT_EQ(messagesOf<protocol::Goodbye>(*first),
              (std::vector<protocol::Goodbye>{{protocol::GoodbyeReason::replacedByNewSession, std::nullopt}}));
    EXPECT_EQ(first->closes(), std::vector{protocol::GoodbyeReason::replacedByNewSession});
    EXPECT_EQ(releases() - releasesBefore, 1);
    EXPECT_EQ(cursorMonitor->stops(), 1);
    EXPECT_EQ(textFocusMonitor->stops(), 1);
    EXPECT_EQ(wake->count("declareUserActivity") - activityBefore, 1);
    const auto texts = eventTexts();
    EXPECT_EQ(texts[texts.size() - 2], "新的連線取代「Anna」");
    EXPECT_EQ(texts.back(), "「Ben」已通過驗證");
    ASSERT_TRUE(published.back().connection);
    EXPECT_EQ(published.back().connection->clientName, "Ben");
    // The first session's pipeline stops on its chain.
    runChains();
    EXPECT_EQ(pipelines.at(0)->calls().back(), "stop");

    // Its closed state later neither tears it down again nor names it in an end line.
    first->deliverState(TransportState::closed(TransportCloseReason::local(protocol::GoodbyeReason::replacedByNewSession)));
    run();
    EXPECT_EQ(releases() - releasesBefore, 1);
    EXPECT_EQ(eventTexts().back(), "「Ben」已通過驗證");

    // The new session waits 5 s for its Hello.
    executor.advance(4'999'999);
    EXPECT_TRUE(second->closes().empty());
    executor.advance(1);
    run();
    EXPECT_EQ(second->closes(), std::vector{protocol::GoodbyeReason::idleTimeout});
}

TEST_F(Authentication, AConnectionStillPairingIsNotReplaced) {
    const auto pairing = connect(2, false);
    pairing->deliverState(TransportState::established(false));
    run();
    const auto second = authenticate(1);
    EXPECT_TRUE(pairing->closes().empty());
    EXPECT_TRUE(pairing->sent().empty());
}

TEST_F(Authentication, AHelloTimeoutClosesWithIdleTimeoutWithoutGoodbye) {
    const auto transport = authenticate(1);
    executor.advance(5'000'000);
    run();
    EXPECT_EQ(eventTexts().back(), "「Anna」未在 5 秒內送出 Hello，已關閉連線");
    EXPECT_TRUE(messagesOf<protocol::Goodbye>(*transport).empty());
    EXPECT_EQ(transport->closes(), std::vector{protocol::GoodbyeReason::idleTimeout});
    EXPECT_FALSE(published.back().connection);
    EXPECT_EQ(wake->calls().back(), "release");

    // A Hello arriving afterwards finds the session closed.
    transport->deliverMessage(helloOf("Anna"));
    run();
    EXPECT_TRUE(messagesOf<protocol::HelloAck>(*transport).empty());
}

TEST_F(Authentication, TheHelloTimerAfterASuccessfulHelloChangesNothing) {
    const auto transport = activate(1);
    const auto count = published.size();
    executor.advance(10'000'000);
    run();
    EXPECT_TRUE(transport->closes().empty());
    EXPECT_EQ(published.size(), count);
}

TEST_F(Authentication, GoodbyeThenClosedTearsDownOnceAndTheStopFollowsAStartInFlight) {
    const auto transport = activate(1, helloOf("Anna", 0xFF));
    // The pipeline's start has been issued but not run yet.
    ASSERT_TRUE(pipelines.at(0)->calls().empty());
    const auto releasesBefore = releases();

    transport->deliverMessage(protocol::Goodbye{protocol::GoodbyeReason::protocolError, std::nullopt});
    run();
    EXPECT_EQ(eventTexts().back(), "「Anna」中斷連線（協議錯誤）");
    EXPECT_EQ(transport->closes(), std::vector{protocol::GoodbyeReason::normal});
    transport->deliverState(TransportState::closed(TransportCloseReason::local(protocol::GoodbyeReason::normal)));
    run();
    EXPECT_EQ(controller->stoppingPipelineCount(), 1u);

    runChains();
    EXPECT_EQ(pipelines.at(0)->calls(),
              (std::vector<std::string>{"setCursorComposited 0", "start 7", "stop"}));
    EXPECT_EQ(releases() - releasesBefore, 1);
    EXPECT_EQ(cursorMonitor->stops(), 1);
    EXPECT_EQ(wake->count("release"), 1);
    EXPECT_EQ(clipboard->syncs().at(0)->stops(), 1);
    EXPECT_EQ(controller->stoppingPipelineCount(), 0u);
    // The start's late result changed nothing after the teardown.
    EXPECT_FALSE(published.back().connection);
    EXPECT_EQ(controller->sessionCount(), 0u);
}

TEST_F(Authentication, TeardownDeactivatesTheSinkAndForwarders) {
    const auto transport = activate(1);
    runChains();
    const auto sink = pipelines.at(0)->sink();
    transport->deliverMessage(protocol::Goodbye{protocol::GoodbyeReason::normal, std::nullopt});
    run();
    const auto sentBefore = transport->sent().size();
    sink->sendVideoFrame(protocol::EncodedVideoFrame{});
    sink->send(protocol::PermissionStatus{});
    EXPECT_FALSE(cursorMonitor->deliver(hostcore::CursorUpdate::position({})));   // the monitor was stopped
    EXPECT_EQ(transport->sent().size(), sentBefore);
    EXPECT_EQ(transport->framesSent(), 0u);
}

struct TextCase {
    transport::TransportCloseReason reason;
    std::string text;
};

TEST(CloseAndGoodbyeTexts, EveryReasonHasItsText) {
    using G = protocol::GoodbyeReason;
    const std::vector<std::pair<G, std::string>> goodbyes{
        {G::normal, "正常結束"},           {G::versionMismatch, "版本不相容"},
        {G::notPaired, "未配對"},          {G::pairingFailed, "配對失敗"},
        {G::pairingLockedOut, "配對已鎖定"}, {G::permissionMissing, "缺少權限"},
        {G::replacedByNewSession, "被新的連線取代"}, {G::hostShuttingDown, "電腦端結束 Druvel"},
        {G::protocolError, "協議錯誤"},     {G::idleTimeout, "閒置逾時"},
    };
    for (const auto& [reason, text] : goodbyes) {
        EXPECT_EQ(HostSessionController::goodbyeText(reason), text);
    }
    const std::vector<TextCase> closes{
        {TransportCloseReason::local(G::idleTimeout), "這台電腦：閒置逾時"},
        {TransportCloseReason::remote(G::normal), "iPhone：正常結束"},
        {TransportCloseReason::handshakeFailed("decryptFailed"), "握手失敗 decryptFailed"},
        {TransportCloseReason::networkError("posix(65)"), "網路錯誤 posix(65)"},
        {TransportCloseReason::timeout(), "逾時"},
    };
    for (const auto& c : closes) {
        EXPECT_EQ(HostSessionController::closeReasonText(c.reason), c.text);
    }
}

} // namespace
} // namespace druvel::session::test

namespace druvel::session::test {
namespace {

class FinishingSessions : public ControllerHarness {
protected:
    FinishingSessions() { startListening(); }
};

TEST_F(FinishingSessions, AnImmediateFinishWithoutReasonClosesNormallyWithoutGoodbye) {
    const auto transport = authenticate(1);
    queue->runSync([&] {
        controller->finishSession(*controller->activeSession(), std::nullopt, std::nullopt, true);
    });
    EXPECT_TRUE(messagesOf<protocol::Goodbye>(*transport).empty());
    EXPECT_EQ(transport->closes(), std::vector{protocol::GoodbyeReason::normal});
}

TEST_F(FinishingSessions, ADeferredFinishSaysGoodbyeAndClosesOneSecondLater) {
    const auto transport = authenticate(1);
    queue->runSync([&] {
        controller->finishSession(*controller->activeSession(), protocol::GoodbyeReason::pairingFailed, "detail",
                                  false);
    });
    EXPECT_EQ(messagesOf<protocol::Goodbye>(*transport),
              (std::vector<protocol::Goodbye>{{protocol::GoodbyeReason::pairingFailed, "detail"}}));
    executor.advance(999'999);
    EXPECT_TRUE(transport->closes().empty());
    executor.advance(1);
    EXPECT_EQ(transport->closes(), std::vector{protocol::GoodbyeReason::pairingFailed});
    // Messages of a closing session are dropped.
    transport->deliverMessage(helloOf("Anna"));
    run();
    EXPECT_TRUE(messagesOf<protocol::HelloAck>(*transport).empty());
}

} // namespace
} // namespace druvel::session::test
