#include "app/ui/PermissionContent.h"
#include "app/ui/PermissionOnboardingModel.h"

#include "tests/support/ManualExecutor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace druvel::ui {
namespace {

using hostcore::HostPermission;
using protocol::HostPermissionState;

constexpr HostPermissionState none{0};
constexpr HostPermissionState both{0x3};

// A provider that keeps every registration and records what the window asks of it.
class RecordingPermissionProvider final : public hostcore::PermissionProviding {
public:
    HostPermissionState state() const override { return current; }
    void request(HostPermission p) override { calls.push_back("request " + std::string(caseName(p))); }
    void openSettings(HostPermission p) override { calls.push_back("settings " + std::string(caseName(p))); }
    protocol::UUID addObserver(std::function<void(HostPermissionState)> observer) override {
        const auto token = protocol::UUID::random();
        observers[token.text()] = observer;
        ++registrations;
        return token;
    }
    void removeObserver(const protocol::UUID& token) override {
        calls.push_back(observers.erase(token.text()) ? "remove" : "remove unknown");
    }
    // Reports a state to every registered observer, as the provider's poll would.
    void report(HostPermissionState state) {
        for (const auto& [token, observer] : observers) {
            observer(state);
        }
    }

    HostPermissionState current;
    std::map<std::string, std::function<void(HostPermissionState)>> observers;
    int registrations = 0;
    std::vector<std::string> calls;
};

class PermissionOnboardingModelTest : public ::testing::Test {
protected:
    testsupport::ManualExecutor executor;
    std::shared_ptr<platform::SerialQueue> mainQueue = executor.makeQueue("main");
    std::shared_ptr<RecordingPermissionProvider> provider = std::make_shared<RecordingPermissionProvider>();
};

TEST_F(PermissionOnboardingModelTest, RegistersOnceWhileShownAndUnregistersWhenHidden) {
    provider->current = HostPermissionState::postEvents;
    auto model = PermissionOnboardingModel::make(provider, mainQueue);
    EXPECT_EQ(model->state().get(), HostPermissionState::postEvents) << "a fresh read at construction";
    EXPECT_FALSE(model->observerToken());
    EXPECT_EQ(provider->registrations, 0);

    model->startObserving();
    model->startObserving(); // shown twice without being hidden
    EXPECT_EQ(provider->registrations, 1);
    EXPECT_EQ(provider->observers.size(), 1u);

    model->stopObserving();
    model->stopObserving();
    EXPECT_TRUE(provider->observers.empty());
    EXPECT_EQ(provider->calls, std::vector<std::string>{"remove"});
    EXPECT_FALSE(model->observerToken());

    // Reopening registers again.
    model->startObserving();
    EXPECT_EQ(provider->registrations, 2);
    EXPECT_EQ(provider->observers.size(), 1u);
}

TEST_F(PermissionOnboardingModelTest, ReportsChangeTheStateOnTheMainQueueOnlyWhenDifferent) {
    provider->current = none;
    auto model = PermissionOnboardingModel::make(provider, mainQueue);
    int changes = 0;
    auto token = model->state().subscribe([&] { ++changes; });
    model->startObserving();

    provider->report(HostPermissionState::screenRecording);
    EXPECT_EQ(model->state().get(), none) << "the report is handed over by a post";
    executor.runUntilIdle();
    EXPECT_EQ(model->state().get(), HostPermissionState::screenRecording);
    EXPECT_EQ(changes, 1);

    provider->report(HostPermissionState::screenRecording); // equal: no change, no redraw
    executor.runUntilIdle();
    EXPECT_EQ(changes, 1);

    provider->report(both);
    executor.runUntilIdle();
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(model->allGranted());
}

TEST_F(PermissionOnboardingModelTest, ReportForAModelThatIsGoneIsDropped) {
    auto model = PermissionOnboardingModel::make(provider, mainQueue);
    model->startObserving();
    const auto observer = provider->observers.begin()->second;
    provider->report(both); // posted, not yet run
    model.reset();
    EXPECT_TRUE(provider->observers.empty()) << "a model that goes away takes its registration along";
    observer(both); // a report already under way when the registration was removed
    EXPECT_NO_FATAL_FAILURE(executor.runUntilIdle());
}

TEST_F(PermissionOnboardingModelTest, GrantedChecksAndProviderOperations) {
    struct Case {
        HostPermissionState state;
        bool screen, events, all;
    };
    for (const auto& c : std::vector<Case>{{none, false, false, false},
                                           {HostPermissionState::screenRecording, true, false, false},
                                           {HostPermissionState::postEvents, false, true, false},
                                           {HostPermissionState{0xFF}, true, true, true}}) {
        SCOPED_TRACE(int(c.state.rawValue));
        provider->current = c.state;
        auto model = PermissionOnboardingModel::make(provider, mainQueue);
        EXPECT_EQ(model->isGranted(HostPermission::screenRecording), c.screen);
        EXPECT_EQ(model->isGranted(HostPermission::postEvents), c.events);
        EXPECT_EQ(model->allGranted(), c.all);
    }
    auto model = PermissionOnboardingModel::make(provider, mainQueue);
    model->request(HostPermission::screenRecording);
    model->openSettings(HostPermission::postEvents);
    EXPECT_EQ(provider->calls, (std::vector<std::string>{"request screenRecording", "settings postEvents"}));
}

TEST(PermissionContentTest, ViewOverTheFourStates) {
    struct Case {
        HostPermissionState state;
        std::string screenBadge, eventsBadge;
        std::string footer, footerSymbol;
        bool relaunch;
        std::string done;
        bool doneIsDefault;
        bool hostNotStarted = false;
        ContentColor footerColor = ContentColor::secondary;
    };
    const std::string notStarted = "Druvel 沒有啟動，iPhone 還無法連線：請從選單再試一次。";
    const std::vector<Case> cases = {
        {none, "無法使用", "無法使用", "可以使用後，狀態會自動更新。", "arrow.triangle.2.circlepath", true, "稍後再說", false},
        {HostPermissionState::screenRecording, "可以使用", "無法使用", "可以使用後，狀態會自動更新。",
         "arrow.triangle.2.circlepath", false, "稍後再說", false},
        {HostPermissionState::postEvents, "無法使用", "可以使用", "可以使用後，狀態會自動更新。",
         "arrow.triangle.2.circlepath", true, "稍後再說", false},
        {both, "可以使用", "可以使用", "一切就緒，現在可以從 iPhone 連線了。", "checkmark.seal.fill", false, "完成", true,
         false, ContentColor::green},
        // The host could not start: never ready, whatever the abilities (the menu offers the retry).
        {both, "可以使用", "可以使用", notStarted, "exclamationmark.triangle", false, "完成", true, true,
         ContentColor::orange},
        {HostPermissionState::screenRecording, "可以使用", "無法使用", notStarted, "exclamationmark.triangle", false,
         "稍後再說", false, true, ContentColor::orange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.state.rawValue) + (c.hostNotStarted ? " not started" : ""));
        const auto content = PermissionContent::make(c.state, true, true, c.hostNotStarted);
        const auto& screen = content.cards[0];
        const auto& events = content.cards[1];
        EXPECT_EQ(screen.badgeText, c.screenBadge);
        EXPECT_EQ(events.badgeText, c.eventsBadge);
        EXPECT_EQ(screen.accessibleName, "螢幕錄製：" + c.screenBadge);
        EXPECT_EQ(events.accessibleName, "模擬輸入：" + c.eventsBadge);
        for (const auto& card : content.cards) {
            EXPECT_EQ(card.showsSteps, !card.granted);
            EXPECT_EQ(card.badgeSymbol, card.granted ? "checkmark.circle.fill" : "exclamationmark.circle.fill");
            EXPECT_EQ(card.badgeColor, card.granted ? ContentColor::green : ContentColor::orange);
            EXPECT_EQ(card.borderColor, card.granted ? ContentColor::green : ContentColor::primary);
        }
        EXPECT_EQ(content.footerText, c.footer);
        EXPECT_EQ(content.footerSymbol, c.footerSymbol);
        EXPECT_EQ(content.footerColor, c.footerColor);
        EXPECT_EQ(content.footerEmphasized, c.footerColor == ContentColor::green);
        EXPECT_EQ(content.showsRelaunch, c.relaunch);
        EXPECT_EQ(content.doneTitle, c.done);
        EXPECT_EQ(content.doneIsDefault, c.doneIsDefault);
        EXPECT_EQ(content.returnTriggersDone(), c.doneIsDefault);
    }
}

TEST(PermissionContentTest, WithoutCallbacksNoFooterButtons) {
    for (HostPermissionState state : {none, both}) {
        const auto content = PermissionContent::make(state, false, false);
        EXPECT_FALSE(content.showsRelaunch);
        EXPECT_EQ(content.doneTitle, std::nullopt);
        EXPECT_FALSE(content.returnTriggersDone());
    }
    EXPECT_FALSE(PermissionContent::make(none, false, true).doneTitle);
    EXPECT_TRUE(PermissionContent::make(none, false, true).showsRelaunch);
}

TEST(PermissionContentTest, CardsAndNotesTexts) {
    const auto content = PermissionContent::make(none, true, true);
    EXPECT_EQ(content.title, "讓 iPhone 操作這台電腦");
    EXPECT_EQ(content.headerSymbol, "iphone.and.arrow.forward");
    EXPECT_EQ(content.intro,
              "Druvel 需要 X11 桌面的以下兩項能力，才能把畫面即時傳到你的 iPhone，並把你在 iPhone 上的操作送回這台電腦。");
    const auto& screen = content.cards[0];
    EXPECT_EQ(screen.permission, HostPermission::screenRecording);
    EXPECT_EQ(screen.icon, "rectangle.dashed.badge.record");
    EXPECT_EQ(screen.tint, ContentColor::red);
    EXPECT_EQ(screen.purpose, "讓 iPhone 即時看到這台電腦的畫面。Druvel 從 X 伺服器讀取螢幕畫面。");
    EXPECT_EQ(screen.steps, "目前無法從 X 伺服器讀取畫面。請登入 X11 工作階段後再打開 Druvel；Wayland 工作階段不支援。");
    const auto& events = content.cards[1];
    EXPECT_EQ(events.permission, HostPermission::postEvents);
    EXPECT_EQ(events.icon, "cursorarrow.click.2");
    EXPECT_EQ(events.tint, ContentColor::blue);
    EXPECT_EQ(events.title, "模擬輸入");
    EXPECT_EQ(events.purpose,
              "讓你在 iPhone 上的點擊、拖曳、捲動與打字能控制這台電腦。Druvel 透過 X 伺服器的 XTEST 送出滑鼠與鍵盤事件。");
    EXPECT_EQ(events.steps, "目前的 X 伺服器沒有 XTEST。請登入 X11 工作階段後再打開 Druvel；Wayland 工作階段不支援。");
    EXPECT_EQ(events.requestTitle, "重新檢查");
    EXPECT_EQ(content.relaunchTitle, "重新啟動 Druvel");
    const std::vector<PermissionContent::Note> notes = {
        {"info.circle", "兩項都由這台電腦的 X 伺服器提供，不需要另外授權；只要在 X11 工作階段中執行 Druvel 即可。"},
        {"arrow.clockwise", "使用 Wayland 工作階段時，請登出後在登入畫面改選 X11（Xorg）工作階段，再重新打開 Druvel。"},
        {"lock.shield", "Druvel 只在 iPhone 連線期間擷取畫面與操作滑鼠鍵盤，資料只在你配對過的裝置之間加密傳輸。"},
    };
    EXPECT_EQ(content.notes, notes);
}

} // namespace
} // namespace druvel::ui
