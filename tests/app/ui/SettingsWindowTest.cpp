#include "app/ui/MenuBarContent.h"
#include "app/ui/SettingsWindowContent.h"
#include "app/ui/SettingsWindowPresenter.h"

#include "tests/app/ui/ModelContentFixture.h"
#include "tests/support/FakeSettingsLoginItem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace druvel::ui {
namespace {

using Status = SettingsLoginItemStatus;
using testsupport::FakeSettingsLoginItem;
using Strings = std::vector<std::string>;

const std::string shortFooter =
    "開啟時，在這台電腦上複製的內容會自動出現在 iPhone，iPhone 也能用「貼到 Mac」把內容貼過來。關閉後，這台電腦與 iPhone 不會交換任何剪貼簿內容。";
const std::string connectedFooter = shortFooter + "目前連線中的 iPhone 會在下次連線時套用這項變更。";

TEST(SettingsContentTest, AppVersionText) {
    using nlohmann::json;
    const std::vector<std::pair<std::optional<json>, std::string>> cases = {
        {json{{"CFBundleShortVersionString", "1.2"}, {"CFBundleVersion", "42"}}, "1.2（42）"},
        {json{{"CFBundleShortVersionString", "1.2"}}, "1.2（?）"},
        {json{{"CFBundleVersion", "42"}}, "?（42）"},
        {json{{"CFBundleShortVersionString", 1.2}, {"CFBundleVersion", nullptr}}, "?（?）"},
        {json::object(), "?（?）"},
        {json::array(), "?（?）"},
        {std::nullopt, "?（?）"},
    };
    for (const auto& [info, expected] : cases) {
        EXPECT_EQ(appVersionText(info), expected) << (info ? info->dump() : "none");
    }
}

TEST(SettingsContentTest, GeneralTabByLoginItemState) {
    struct Case {
        Status status;
        std::optional<std::string> error;
        bool toggleOn;
        bool approvalRow;
    };
    const std::vector<Case> cases = {
        {Status::enabled, std::nullopt, true, false},
        {Status::requiresApproval, std::nullopt, true, true},
        {Status::notRegistered, std::nullopt, false, false},
        {Status::notFound, "找不到 App。", false, false},
        {Status::requiresApproval, "登入項目失敗：權限不足。", true, true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(caseName(tc.status)));
        const auto content = settingsGeneralContent(tc.status, tc.error, false, std::nullopt, false, "1.2（?）");
        EXPECT_EQ(content.launchAtLoginOn, tc.toggleOn);
        EXPECT_EQ(content.approvalRow.has_value(), tc.approvalRow);
        if (content.approvalRow) {
            EXPECT_EQ(*content.approvalRow,
                      (SettingsNotice{"exclamationmark.triangle.fill", "orange",
                                      "還差一步：請在桌面的自動啟動設定中允許 Druvel。",
                                      "打開自動啟動資料夾…"}));
        }
        if (tc.error) {
            ASSERT_TRUE(content.errorLabel);
            EXPECT_EQ(*content.errorLabel, (SettingsNotice{"xmark.octagon.fill", "red", *tc.error, std::nullopt}));
        } else {
            EXPECT_FALSE(content.errorLabel);
        }
        EXPECT_EQ(content.launchFooter, "登入這台電腦後，Druvel 會在背景啟動並等待 iPhone 連線，不需要手動打開。");
        EXPECT_FALSE(content.clipboardSyncOn);
        EXPECT_EQ(content.clipboardFooter, shortFooter);
        EXPECT_EQ(content.versionText, "1.2（?）");
        EXPECT_EQ(content.protocolText, "1.4");
    }
}

class SettingsWindowTest : public ModelContentFixture {
protected:
    std::shared_ptr<SettingsMacModel> makeSettings() {
        ++modelsMade;
        return std::make_shared<SettingsMacModel>(loginItem, preferences);
    }

    // A window that records being brought forward; the backend records what it built.
    struct Window final : SettingsWindow {
        explicit Window(Strings& log) : log(log) {}
        void makeKeyAndOrderFront() override { log.push_back("front"); }
        Strings& log;
    };
    struct Backend final : SettingsWindowBackend {
        void activateApplication() override { log.push_back("activate"); }
        std::shared_ptr<SettingsWindow> makeWindow(std::shared_ptr<SettingsGeneralView> g,
                                                   std::shared_ptr<PairedDevicesView> d) override {
            log.push_back("make");
            general = std::move(g);
            devices = std::move(d);
            return std::make_shared<Window>(log);
        }
        Strings log;
        std::shared_ptr<SettingsGeneralView> general;
        std::shared_ptr<PairedDevicesView> devices;
    };

    std::shared_ptr<FakeSettingsLoginItem> loginItem = std::make_shared<FakeSettingsLoginItem>();
    std::shared_ptr<SettingsStorePreferences> preferences =
        std::make_shared<SettingsStorePreferences>(std::make_shared<platform::InMemoryPreferencesStore>());
    std::shared_ptr<Backend> windowBackend = std::make_shared<Backend>();
    int modelsMade = 0;
};

TEST_F(SettingsWindowTest, ShowReusesTheWindowAndRefreshesEachTime) {
    auto app = makeModel();
    SettingsWindowPresenter presenter([this] { return makeSettings(); }, windowBackend, nullptr, "1.0（1）");
    EXPECT_FALSE(presenter.model());

    presenter.show(app);
    const auto first = presenter.window();
    const auto model = presenter.model();
    ASSERT_TRUE(first);
    loginItem->currentStatus = Status::enabled;  // changed in the autostart folder meanwhile
    presenter.show(app);
    EXPECT_EQ(presenter.window(), first);
    EXPECT_EQ(model->loginItemStatus().get(), Status::enabled);
    EXPECT_EQ(windowBackend->log, (Strings{"activate", "make", "front", "activate", "front"}));

    // A close of some other window is not ours.
    Strings otherLog;
    Window other(otherLog);
    presenter.windowWillClose(&other);
    EXPECT_EQ(presenter.window(), first);

    // Closed and opened again: a new window over the same, refreshed model.
    presenter.windowWillClose(first.get());
    EXPECT_FALSE(presenter.window());
    loginItem->currentStatus = Status::requiresApproval;
    presenter.show(app);
    EXPECT_NE(presenter.window(), first);
    EXPECT_EQ(presenter.model(), model);
    EXPECT_EQ(modelsMade, 1);
    EXPECT_EQ(model->loginItemStatus().get(), Status::requiresApproval);
    EXPECT_TRUE(windowBackend->general->content().approvalRow);

    // Becoming key again picks up a change made elsewhere.
    loginItem->currentStatus = Status::notRegistered;
    presenter.windowDidBecomeKey();
    EXPECT_FALSE(windowBackend->general->content().approvalRow);
    EXPECT_FALSE(windowBackend->general->content().launchAtLoginOn);
}

TEST_F(SettingsWindowTest, GeneralViewFollowsConnectionAndForwardsItsControls) {
    auto app = makeModel();
    auto settings = makeSettings();
    SettingsGeneralView view(settings, app, "1.2（?）");
    int redraws = 0;
    auto tokens = view.observe([&] { ++redraws; });

    EXPECT_EQ(view.content().clipboardFooter, shortFooter);
    auto s = snapshot();
    s.connection = connection("00010203");
    apply(*app, s);
    EXPECT_EQ(redraws, 1);
    EXPECT_EQ(view.content().clipboardFooter, connectedFooter);
    s.connection.reset();
    apply(*app, s);
    EXPECT_EQ(redraws, 2);
    EXPECT_EQ(view.content().clipboardFooter, shortFooter);

    EXPECT_TRUE(view.content().clipboardSyncOn);
    view.setClipboardSyncEnabled(false);
    EXPECT_FALSE(view.content().clipboardSyncOn);
    EXPECT_FALSE(preferences->clipboardSyncEnabled());

    loginItem->statusAfterCall = Status::requiresApproval;
    view.setLaunchAtLogin(true);
    EXPECT_TRUE(view.content().launchAtLoginOn);
    EXPECT_TRUE(view.content().approvalRow);
    view.openSystemSettings();
    EXPECT_EQ(loginItem->calls, (Strings{"register", "openSystemSettings"}));
    EXPECT_GE(redraws, 4);

    // A failed change shows the error label until a refresh finds the item enabled.
    loginItem->statusAfterCall.reset();
    loginItem->failure = "權限不足";
    view.setLaunchAtLogin(false);
    EXPECT_TRUE(view.content().errorLabel);
    loginItem->currentStatus = Status::enabled;
    settings->refresh();
    EXPECT_FALSE(view.content().errorLabel);

    tokens.clear();
    const int before = redraws;
    s.connection = connection("00010203");
    apply(*app, s);
    EXPECT_EQ(redraws, before);
}

// The preferences file could not be read: the notice that the settings are back to their defaults
// shows in the menu and the settings window until it is dismissed in either, and does not touch the
// lost-pairings notice beside it.
TEST_F(SettingsWindowTest, SettingsResetNoticeInTheMenuAndTheSettingsWindowUntilDismissed) {
    const NoticeBanner expected{NoticeKind::settingsReset, "exclamationmark.triangle",
                                "設定檔損毀，已回到預設值：剪貼簿同步已開啟。", "知道了"};
    EXPECT_EQ(settingsResetNotice(), expected);

    struct Case {
        std::string name;
        bool dismissInMenu;  // else in the settings window
    };
    for (const Case& tc : {Case{"dismissed in the menu", true}, Case{"dismissed in the settings", false}}) {
        SCOPED_TRACE(tc.name);
        auto app = makeModel();
        apply(*app, snapshot());
        MenuBarController menu(app, {});
        SettingsGeneralView view(makeSettings(), app, "1.2（?）");
        int redraws = 0;
        auto tokens = view.observe([&] { ++redraws; });
        EXPECT_TRUE(menu.content(platform::Date{}).notices.empty());
        EXPECT_FALSE(view.content().notice);

        onMain([&] {
            app->pairedDevicesSetAside();
            app->preferencesSetAside();
        });
        EXPECT_EQ(redraws, 1);
        EXPECT_EQ(view.content().notice, expected);
        EXPECT_EQ(menu.content(platform::Date{}).notices, (std::vector<NoticeBanner>{lostPairingsNotice(), expected}));
        // Said whatever the setting was: the store reads the default, on.
        EXPECT_TRUE(view.content().clipboardSyncOn);

        onMain([&] {
            if (tc.dismissInMenu) {
                menu.dismissNotice(NoticeKind::settingsReset);
            } else {
                view.dismissNotice();
            }
        });
        EXPECT_FALSE(view.content().notice);
        EXPECT_EQ(menu.content(platform::Date{}).notices, std::vector<NoticeBanner>{lostPairingsNotice()});
        // Once dismissed, it stays away for the rest of the run.
        onMain([&] { app->preferencesSetAside(); });
        EXPECT_FALSE(view.content().notice);
    }
}

} // namespace
} // namespace druvel::ui
