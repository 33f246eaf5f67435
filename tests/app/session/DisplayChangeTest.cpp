#include "tests/app/session/ControllerHarness.h"
#include "tests/app/session/DefaultPipelineHarness.h"

namespace druvel::session::test {
namespace {

using hostcore::HostPipelineStatus;

constexpr std::uint64_t debounce = 300'000;

class DisplayChanges : public ControllerHarness {
protected:
    DisplayChanges() { startListening(); }

    // The provider reports a reconfiguration to the list given; the debounce then elapses.
    void change(std::vector<protocol::DisplayInfo> displays) {
        displayProvider->setDisplays(std::move(displays));
        displayProvider->notifyChange();
        run();
        executor.advance(debounce);
        run();
    }
    std::size_t countEvents(const std::string& prefix) {
        const auto texts = eventTexts();
        return static_cast<std::size_t>(
            std::count_if(texts.begin(), texts.end(), [&](const auto& t) { return t.rfind(prefix, 0) == 0; }));
    }

    const protocol::DisplayInfo main = displayOf(7, true, 0x70);
    const protocol::DisplayInfo side = displayOf(8, false, 0x80);
};

TEST_F(DisplayChanges, ABurstIsHandledOnceAfterItHasBeenQuietForTheDebounce) {
    displayProvider->setDisplays({main});
    displayProvider->notifyChange();
    run();
    executor.advance(200'000);
    displayProvider->notifyChange();
    run();
    executor.advance(debounce - 1);
    EXPECT_EQ(countEvents("顯示器設定改變"), 0u);
    executor.advance(1);
    run();
    EXPECT_EQ(countEvents("顯示器設定改變"), 1u);
    EXPECT_EQ(eventTexts().back(), "顯示器設定改變（1 台）");
}

TEST_F(DisplayChanges, AnEqualListChangesNothing) {
    const auto transport = activate(1);
    runChains();
    const auto sent = transport->sent().size();
    const auto publications = published.size();
    const auto events = eventTexts();
    change({main, side});
    EXPECT_EQ(transport->sent().size(), sent);
    EXPECT_EQ(published.size(), publications);
    EXPECT_EQ(eventTexts(), events);
}

TEST_F(DisplayChanges, WithoutAnActiveSessionOnlyTheListTheInjectorTheEventAndThePublicationChange) {
    const auto publications = published.size();
    change({side});
    EXPECT_EQ(injector->displays(), std::vector{side});
    EXPECT_EQ(eventTexts().back(), "顯示器設定改變（1 台）");
    EXPECT_EQ(published.size(), publications + 1);
    EXPECT_FALSE(published.back().connection);
    EXPECT_TRUE(pipelines.empty());
}

TEST_F(DisplayChanges, RemovingEveryDisplayLeavesTheSessionWithoutOneAndAttachingOneStartsThePipeline) {
    // Hello found no display: nothing was started for the session.
    displayProvider->setDisplays({});
    const auto transport = activate(1);
    runChains();
    EXPECT_EQ(published.back().connection->pipeline, HostPipelineStatus::noDisplay());

    const auto before = published.size();
    change({main});
    EXPECT_EQ(messagesOf<protocol::DisplayList>(*transport).back(), (protocol::DisplayList{{main}, main.id}));
    EXPECT_EQ(published.back().connection->pipeline, HostPipelineStatus::starting());
    EXPECT_EQ(textFocusMonitor->starts(), std::vector{main});
    EXPECT_TRUE(cursorMonitor->starts().empty());   // never started at Hello, so not moved
    runChains();
    EXPECT_EQ(pipelines.at(0)->calls(), (std::vector<std::string>{"setCursorComposited 0", "start 7"}));
    EXPECT_EQ(published.back().connection->pipeline, HostPipelineStatus::running());
    EXPECT_GT(published.size(), before);

    // Removing the only display again: no display, an empty list, nothing else touched.
    const auto calls = pipelines.at(0)->calls();
    change({});
    EXPECT_EQ(messagesOf<protocol::DisplayList>(*transport).back(), (protocol::DisplayList{{}, protocol::DisplayID{}}));
    EXPECT_EQ(published.back().connection->pipeline, HostPipelineStatus::noDisplay());
    EXPECT_FALSE(published.back().connection->activeDisplay);
    runChains();
    EXPECT_EQ(pipelines.at(0)->calls(), calls);
    EXPECT_EQ(textFocusMonitor->stops(), 0);
}

TEST_F(DisplayChanges, AResolutionChangeOfTheActiveDisplayMovesTheMonitorsAndReconfigures) {
    const auto transport = activate(1);
    runChains();
    auto resized = main;
    resized.size = {2560, 1440};
    change({resized, side});

    EXPECT_EQ(cursorMonitor->displayUpdates(), std::vector{resized});
    EXPECT_EQ(textFocusMonitor->displayUpdates(), std::vector{resized});
    runChains();
    EXPECT_EQ(pipelines.at(0)->calls().back(), "reconfigure 7");
    EXPECT_EQ(messagesOf<protocol::DisplayList>(*transport).back(), (protocol::DisplayList{{resized, side}, main.id}));
    EXPECT_EQ(published.back().connection->activeDisplay, resized);
}

TEST_F(DisplayChanges, AChangeOfAnotherDisplayOnlySendsTheList) {
    const auto transport = activate(1);
    runChains();
    const auto calls = pipelines.at(0)->calls();
    auto moved = side;
    moved.arrangementOrigin.x = 1920;
    change({main, moved});

    EXPECT_EQ(messagesOf<protocol::DisplayList>(*transport).back(), (protocol::DisplayList{{main, moved}, main.id}));
    runChains();
    EXPECT_EQ(pipelines.at(0)->calls(), calls);
    EXPECT_TRUE(cursorMonitor->displayUpdates().empty());
    EXPECT_TRUE(textFocusMonitor->displayUpdates().empty());
    EXPECT_EQ(injector->displays(), (std::vector{main, moved}));
}

TEST_F(DisplayChanges, ASessionStillAwaitingHelloGetsNoList) {
    const auto transport = authenticate(1);
    change({main});
    EXPECT_TRUE(messagesOf<protocol::DisplayList>(*transport).empty());
    EXPECT_EQ(eventTexts().back(), "顯示器設定改變（1 台）");
}

// With the real pipeline: a display that comes back while the stream's layers still run moves
// them instead of failing a second start.
class DisplayChangesOfTheDefaultPipeline : public DefaultPipelineHarness {};

TEST_F(DisplayChangesOfTheDefaultPipeline, ADisplayReturningToARunningPipelineMovesItWithoutAFailure) {
    const auto main = sizedDisplayOf(7, true, 0x70);
    activate(1, streamingHelloOf("Anna", 0x02));
    runChains();
    const auto change = [&](std::vector<protocol::DisplayInfo> displays) {
        displayProvider->setDisplays(std::move(displays));
        displayProvider->notifyChange();
        run();
        executor.advance(debounce);
        run();
    };
    change({});
    EXPECT_EQ(published.back().connection->pipeline, HostPipelineStatus::noDisplay());
    auto larger = main;
    larger.size = {2560, 1440};
    larger.pixelSize = {2560, 1440};
    change({larger});
    EXPECT_EQ(published.back().connection->pipeline, HostPipelineStatus::starting());
    runChains();

    EXPECT_EQ(published.back().connection->pipeline, HostPipelineStatus::running());
    EXPECT_EQ(captures[protocol::StreamLayer::base].size(), 1u);
    EXPECT_EQ(baseCapture()->configuration()->displayID.rawValue, 7u);
    EXPECT_FALSE(baseCapture()->updates().empty());
    for (const auto& text : eventTexts()) {
        EXPECT_EQ(text.find("畫面擷取失敗"), std::string::npos) << text;
    }
}

} // namespace
} // namespace druvel::session::test
