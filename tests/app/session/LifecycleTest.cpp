#include "app/session/PostingSnapshotHandler.h"
#include "tests/app/session/ControllerHarness.h"

#include <stdexcept>

namespace druvel::session::test {
namespace {

using hostcore::HostListenerStatus;

class Lifecycle : public ControllerHarness {};

TEST_F(Lifecycle, StartListensOnTheConfiguredPortWithTheServiceRecordAndReportsTheBoundPort) {
    codeIssuer->setActive(true);
    controller->start();
    run();

    ASSERT_EQ(listener->starts().size(), 1u);
    const auto start = listener->starts()[0];
    EXPECT_EQ(start.port, 57890);
    ASSERT_TRUE(start.advertisement);
    EXPECT_EQ(start.advertisement->serviceName, "Studio");
    const std::map<std::string, std::string> txt{{"v", "1.4"}, {"fp", "deadbeef"}, {"pm", "1"}};
    EXPECT_EQ(start.advertisement->txtRecord, txt);
    EXPECT_EQ(eventTexts(), std::vector<std::string>{"開始在 UDP 57890 監聽"});
    EXPECT_EQ(published.back().listener, HostListenerStatus::starting());
    EXPECT_TRUE(displayProvider->hasHandler());
    EXPECT_TRUE(permissions->hasObserver());

    listener->becomeReady(61000);
    run();
    EXPECT_EQ(published.back().listener, HostListenerStatus::listening(61000));
    EXPECT_EQ(eventTexts().size(), 1u);
}

TEST_F(Lifecycle, ListenerFailuresAreShownWithTheErrorText) {
    listener->failStartWith(std::make_exception_ptr(std::runtime_error("addressInUse(57890)")));
    controller->start();
    run();
    EXPECT_EQ(published.back().listener, HostListenerStatus::failed("addressInUse(57890)"));
    EXPECT_EQ(eventTexts(), std::vector<std::string>{"無法開始監聽：addressInUse(57890)"});

    build();   // a fresh controller whose listener starts but never becomes ready
    listener->failStartWith(nullptr);
    controller->start();
    run();
    listener->failReadiness(std::make_exception_ptr(std::runtime_error("posix(13)")));
    run();
    EXPECT_EQ(published.back().listener, HostListenerStatus::failed("posix(13)"));
    EXPECT_TRUE(hasEvent("監聽失敗：posix(13)"));
}

TEST_F(Lifecycle, ASecondStartAndAStopBeforeStartDoNothing) {
    const auto before = published.size();
    stopController();
    EXPECT_EQ(published.size(), before);
    EXPECT_EQ(listener->stops(), 0);
    EXPECT_EQ(codeIssuer->revokes(), 0);

    controller->start();
    run();
    const auto afterStart = published.size();
    controller->start();
    run();
    EXPECT_EQ(published.size(), afterStart);
    EXPECT_EQ(listener->starts().size(), 1u);
    EXPECT_EQ(eventTexts().size(), 1u);
}

TEST_F(Lifecycle, StopSaysGoodbyeOnlyToSessionsToldHelloCouldFollowAndClosesEverySession) {
    startListening();
    const auto active = activate(1);
    const auto pairing = connect(2, false);
    pairing->deliverState(transport::TransportState::established(false));
    const auto connecting = connect(3, true);
    run();
    ASSERT_EQ(controller->sessionCount(), 3u);

    stopController();

    EXPECT_EQ(messagesOf<protocol::Goodbye>(*active),
              (std::vector<protocol::Goodbye>{{protocol::GoodbyeReason::hostShuttingDown, std::nullopt}}));
    EXPECT_TRUE(messagesOf<protocol::Goodbye>(*pairing).empty());
    EXPECT_TRUE(messagesOf<protocol::Goodbye>(*connecting).empty());
    for (const auto& transport : {active, pairing, connecting}) {
        EXPECT_EQ(transport->closes(), std::vector{protocol::GoodbyeReason::hostShuttingDown});
    }
    EXPECT_EQ(listener->stops(), 1);
    EXPECT_FALSE(displayProvider->hasHandler());
    EXPECT_EQ(permissions->removals(), 1);
    EXPECT_EQ(codeIssuer->revokes(), 1);
    EXPECT_EQ(wake->calls().back(), "release");
    EXPECT_EQ(injector->calls().back(), testsupport::RecordingInputInjector::Call::releaseAll);
    EXPECT_EQ(cursorMonitor->stops(), 1);
    EXPECT_EQ(published.back().listener, HostListenerStatus::stopped());
    EXPECT_FALSE(published.back().connection);
    // The pairing timer of the unpaired connection and the Hello timer fire later and change nothing.
    const auto count = published.size();
    executor.advance(120'000'000);
    EXPECT_EQ(published.size(), count);
}

TEST_F(Lifecycle, AReadinessResultAfterStopIsDropped) {
    controller->start();
    run();
    stopController();
    const auto count = published.size();
    listener->becomeReady(57890);
    run();
    EXPECT_EQ(published.size(), count);
    EXPECT_EQ(snapshot().listener, HostListenerStatus::stopped());
}

TEST_F(Lifecycle, TheEventLogKeepsTheNewest200Lines) {
    queue->runSync([&] {
        for (int i = 1; i <= 201; ++i) {
            controller->recordEvent("line " + std::to_string(i));
        }
    });
    const auto& events = snapshot().events;
    ASSERT_EQ(events.size(), 200u);
    EXPECT_EQ(events.front().id, 2);
    EXPECT_EQ(events.front().text, "line 2");
    EXPECT_EQ(events.back().id, 201);
}

TEST_F(Lifecycle, SettingTheHandlerPublishesTheCurrentSnapshotAndTheInitialSnapshotNamesTheHost) {
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].hostName, "Studio");
    EXPECT_EQ(published[0].fingerprint, "deadbeef");
    EXPECT_EQ(published[0].listener, HostListenerStatus::stopped());
}

TEST_F(Lifecycle, AnUnchangedPermissionStateIsNeitherRecordedNorPublished) {
    startListening();
    const auto count = published.size();
    queue->runSync([&] { controller->handlePermissionsChanged(permissions->state()); });
    EXPECT_EQ(published.size(), count);
    queue->runSync([&] { controller->handlePermissionsChanged(protocol::HostPermissionState{0x2}); });
    EXPECT_EQ(eventTexts().back(), "權限狀態：螢幕錄製✗、模擬輸入✓");
    EXPECT_EQ(published.size(), count + 1);
}

TEST_F(Lifecycle, DisconnectSaysGoodbyeAndClosesNormally) {
    startListening();
    queue->runSync([&] { controller->disconnect(); });   // nothing active: nothing recorded
    run();
    const auto lines = eventTexts().size();
    const auto transport = activate(1);
    controller->disconnect();
    run();
    EXPECT_EQ(eventTexts().size(), lines + 4);   // authenticated, addresses, connected, disconnected
    EXPECT_EQ(eventTexts().back(), "已中斷與「Anna」的連線");
    EXPECT_EQ(messagesOf<protocol::Goodbye>(*transport).back(),
              (protocol::Goodbye{protocol::GoodbyeReason::normal, "電腦端已中斷連線"}));
    EXPECT_EQ(transport->closes(), std::vector{protocol::GoodbyeReason::normal});
}

TEST_F(Lifecycle, RemovingAPeerEndsItsAuthenticatedSessions) {
    startListening();
    const auto transport = activate(1);
    controller->removePairedPeer(keyOf(1));
    run();
    EXPECT_TRUE(hasEvent("已移除配對裝置「Anna」"));
    EXPECT_EQ(messagesOf<protocol::Goodbye>(*transport).back(),
              (protocol::Goodbye{protocol::GoodbyeReason::notPaired, "電腦端已移除配對"}));
    EXPECT_EQ(transport->closes(), std::vector{protocol::GoodbyeReason::notPaired});
    EXPECT_TRUE(published.back().pairedPeers.empty());

    controller->removePairedPeer(keyOf(9));
    run();
    EXPECT_EQ(eventTexts().back(), "已移除配對裝置「iPhone」");
}

} // namespace
} // namespace druvel::session::test

namespace druvel::session::test {
namespace {

TEST_F(Lifecycle, ThePostingHandlerReturnsAtOnceAndDeliversACopyOnTheInterfaceQueue) {
    testsupport::ManualExecutor uiExecutor;
    const auto ui = uiExecutor.makeQueue("ui");
    std::vector<hostcore::HostSessionSnapshot> shown;
    controller->setSnapshotHandler(
        makePostingSnapshotHandler(ui, [&](const hostcore::HostSessionSnapshot& s) { shown.push_back(s); }));
    run();
    controller->start();
    run();
    stopController();
    EXPECT_TRUE(shown.empty());   // nothing ran on the controller's thread of control
    uiExecutor.runUntilIdle();
    ASSERT_EQ(shown.size(), 3u);   // handler set, start, stop
    EXPECT_EQ(shown.back().listener, hostcore::HostListenerStatus::stopped());
}

} // namespace
} // namespace druvel::session::test
