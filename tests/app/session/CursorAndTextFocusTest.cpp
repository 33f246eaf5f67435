#include "tests/app/session/ControllerHarness.h"

#include <stdexcept>

namespace druvel::session::test {
namespace {

using hostcore::CursorShapeAvailability;
using hostcore::CursorUpdate;
using protocol::CursorRenderMode;

class CursorAndTextFocus : public ControllerHarness {
protected:
    CursorAndTextFocus() { startListening(); }

    void report(CursorShapeAvailability availability) {
        cursorMonitor->deliver(CursorUpdate::shapeAvailability(availability));
        run();
    }
    std::vector<std::string> callsAfter(std::size_t count) {
        const auto calls = pipelines.at(0)->calls();
        return {calls.begin() + static_cast<std::ptrdiff_t>(count), calls.end()};
    }
};

const std::string toComposited = "無法讀取游標圖形，改由電腦把游標畫進畫面";
const std::string toClientDrawn = "游標圖形恢復，改由 iPhone 繪製游標";

TEST_F(CursorAndTextFocus, UnreadableShapesSwitchToAHostDrawnCursorOnceAndBackWhenReadable) {
    const auto transport = activate(1);
    runChains();
    const auto calls = pipelines.at(0)->calls().size();
    const auto modesAtHello = messagesOf<protocol::CursorMode>(*transport).size();
    report(CursorShapeAvailability::unavailable);
    report(CursorShapeAvailability::unavailable);
    EXPECT_EQ(published.back().connection->cursorMode, CursorRenderMode::hostComposited);
    report(CursorShapeAvailability::available);
    runChains();

    const auto modes = messagesOf<protocol::CursorMode>(*transport);
    EXPECT_EQ(std::vector(modes.begin() + static_cast<std::ptrdiff_t>(modesAtHello), modes.end()),
              (std::vector{protocol::CursorMode{CursorRenderMode::hostComposited},
                           protocol::CursorMode{CursorRenderMode::clientDrawn}}));
    const auto events = eventTexts();
    EXPECT_EQ(std::count(events.begin(), events.end(), toComposited), 1);
    EXPECT_EQ(eventTexts().back(), toClientDrawn);
    EXPECT_EQ(callsAfter(calls), (std::vector<std::string>{"setCursorComposited 1", "setCursorComposited 0"}));
    EXPECT_EQ(published.back().connection->cursorMode, CursorRenderMode::clientDrawn);
}

TEST_F(CursorAndTextFocus, WhileStartingTheCompositingChangeRunsAfterTheStart) {
    activate(1);
    report(CursorShapeAvailability::unavailable);
    runChains();
    EXPECT_EQ(pipelines.at(0)->calls(),
              (std::vector<std::string>{"setCursorComposited 0", "start 7", "setCursorComposited 1"}));
}

TEST_F(CursorAndTextFocus, APipelineThatFailedIsNotTouchedAndItsNextStartComposites) {
    activate(1);
    pipelines.at(0)->failStartWith(std::make_exception_ptr(std::runtime_error("boom")));
    runChains();
    report(CursorShapeAvailability::unavailable);
    runChains();
    EXPECT_EQ(pipelines.at(0)->calls(), (std::vector<std::string>{"setCursorComposited 0", "start 7"}));

    pipelines.at(0)->failStartWith(nullptr);
    executor.advance(1'000'000);
    runChains();
    EXPECT_EQ(callsAfter(2), (std::vector<std::string>{"setCursorComposited 1", "start 7"}));
}

TEST_F(CursorAndTextFocus, AFailedCompositingChangeIsRecordedAndTheModeStaysSwitched) {
    const auto transport = activate(1);
    runChains();
    pipelines.at(0)->failCursorCompositedWith(std::make_exception_ptr(std::runtime_error("no cursor plan")));
    report(CursorShapeAvailability::unavailable);
    const auto publications = published.size();
    runChains();
    EXPECT_EQ(eventTexts().back(), "切換游標模式失敗：no cursor plan");
    EXPECT_EQ(published.size(), publications + 1);
    EXPECT_EQ(published.back().connection->cursorMode, CursorRenderMode::hostComposited);
    EXPECT_EQ(messagesOf<protocol::CursorMode>(*transport).back().mode, CursorRenderMode::hostComposited);
}

TEST_F(CursorAndTextFocus, ASessionWithoutTheClientCursorNeverChangesMode) {
    const auto transport = activate(1, helloOf("Anna", 0x01));
    runChains();
    const auto sent = transport->sent().size();
    const auto id = *controller->activeSessionID();
    for (const auto availability : {CursorShapeAvailability::available, CursorShapeAvailability::unavailable}) {
        queue->runSync([&] { controller->handleCursorAvailability(id, availability); });
    }
    EXPECT_EQ(transport->sent().size(), sent);
    EXPECT_EQ(published.back().connection->cursorMode, CursorRenderMode::hostComposited);
    EXPECT_FALSE(hasEvent(toClientDrawn));
}

TEST_F(CursorAndTextFocus, TextFocusRunsOnlyWithItsFeatureAndStartsOnceADisplayExists) {
    activate(1, helloOf("Anna", 0x73 & ~0x40u));
    EXPECT_TRUE(textFocusMonitor->starts().empty());

    // With the feature but no display at Hello, it starts once a display is attached.
    const auto displays = displayProvider->currentDisplays();
    displayProvider->setDisplays({});
    const auto transport = activate(2, helloOf("Ben", 0x73));
    EXPECT_TRUE(textFocusMonitor->starts().empty());
    displayProvider->setDisplays(displays);
    displayProvider->notifyChange();
    run();
    executor.advance(300'000);
    run();
    ASSERT_EQ(textFocusMonitor->starts().size(), 1u);
    EXPECT_EQ(textFocusMonitor->starts()[0].id.rawValue, 7u);

    // A later selection moves it rather than starting it again.
    transport->deliverMessage(protocol::SelectDisplay{protocol::DisplayID{8}});
    run();
    EXPECT_EQ(textFocusMonitor->starts().size(), 1u);
    EXPECT_EQ(textFocusMonitor->displayUpdates().back().id.rawValue, 8u);

    protocol::TextInputFocus focus;
    focus.sequence = 5;
    textFocusMonitor->deliver(focus);
    EXPECT_EQ(messagesOf<protocol::TextInputFocus>(*transport), std::vector{focus});
}

} // namespace
} // namespace druvel::session::test
