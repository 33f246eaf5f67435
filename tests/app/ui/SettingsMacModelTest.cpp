#include "app/ui/SettingsMacModel.h"

#include "platform/InMemoryPreferencesStore.h"
#include "tests/support/FakeSettingsLoginItem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace druvel::ui {
namespace {

using Status = SettingsLoginItemStatus;
using testsupport::FakeSettingsLoginItem;

constexpr const char* notFoundSentence =
    "找不到 Druvel 的程式檔，無法設為登入項目。請確認 druvel-host 仍在原來的位置，從那裡打開後再試一次。";

class SettingsMacModelTest : public ::testing::Test {
protected:
    SettingsMacModel& model() {
        if (!model_) {
            model_ = std::make_unique<SettingsMacModel>(loginItem, preferences);
        }
        return *model_;
    }

    std::shared_ptr<FakeSettingsLoginItem> loginItem = std::make_shared<FakeSettingsLoginItem>();
    std::shared_ptr<platform::InMemoryPreferencesStore> store = std::make_shared<platform::InMemoryPreferencesStore>();
    std::shared_ptr<SettingsStorePreferences> preferences = std::make_shared<SettingsStorePreferences>(store);
    std::unique_ptr<SettingsMacModel> model_;
};

TEST_F(SettingsMacModelTest, ChangeOutcomeByStatusRequestAndResult) {
    struct Case {
        Status after;
        bool requested;
        std::optional<std::string> failure;   // description of a failed call
        std::optional<std::string> sentence;
    };
    const std::vector<Case> cases = {
        // Succeeded calls: only a registration that the system cannot find gets a sentence.
        {Status::enabled, true, std::nullopt, std::nullopt},
        {Status::requiresApproval, true, std::nullopt, std::nullopt},
        {Status::notRegistered, true, std::nullopt, std::nullopt},
        {Status::notFound, true, std::nullopt, notFoundSentence},
        {Status::notRegistered, false, std::nullopt, std::nullopt},
        {Status::notFound, false, std::nullopt, std::nullopt},
        // Failed calls, by the status read back.
        {Status::enabled, true, "拒絕存取", std::nullopt},
        {Status::enabled, false, "拒絕存取", "無法取消登入時自動啟動：拒絕存取"},
        {Status::notRegistered, true, "拒絕存取", "無法設定登入時自動啟動：拒絕存取"},
        {Status::notRegistered, false, "拒絕存取", std::nullopt},
        {Status::requiresApproval, true, "拒絕存取", std::nullopt},
        {Status::requiresApproval, false, "拒絕存取", "無法取消登入時自動啟動：拒絕存取"},
        {Status::notFound, true, "拒絕存取", notFoundSentence},
        {Status::notFound, false, "拒絕存取", notFoundSentence},
        // An empty description ends the sentence with the full stop.
        {Status::notRegistered, true, "", "無法設定登入時自動啟動。"},
        {Status::enabled, false, "", "無法取消登入時自動啟動。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(caseName(c.after)) + (c.requested ? " register" : " unregister") +
                     (c.failure ? " failing" : " succeeding"));
        loginItem = std::make_shared<FakeSettingsLoginItem>();
        model_.reset();
        model().loginItemError().set("舊的錯誤");   // cleared by every change
        loginItem->statusAfterCall = c.after;
        loginItem->failure = c.failure;

        model().setLaunchAtLogin(c.requested);

        EXPECT_EQ(loginItem->calls, std::vector<std::string>{c.requested ? "register" : "unregister"});
        EXPECT_EQ(model().loginItemStatus().get(), c.after);
        EXPECT_EQ(model().loginItemError().get(), c.sentence);
    }
}

TEST_F(SettingsMacModelTest, ErrorTextTable) {
    EXPECT_EQ(loginItemErrorText("x", true, Status::notFound), notFoundSentence);
    EXPECT_EQ(loginItemErrorText("", false, Status::notFound), notFoundSentence);
    EXPECT_EQ(loginItemErrorText("沒有權限寫入 ~/.config/autostart。", true, Status::enabled),
              "無法設定登入時自動啟動：沒有權限寫入 ~/.config/autostart。");
    EXPECT_EQ(loginItemErrorText("", true, Status::requiresApproval), "無法設定登入時自動啟動。");
    EXPECT_EQ(loginItemErrorText("", false, Status::notRegistered), "無法取消登入時自動啟動。");
}

TEST(LoginItemFailureDescriptionTest, SystemErrorsBecomeSentencesNamingTheFolder) {
    const std::string folder = "~/.config/autostart";
    const struct {
        int code;
        std::string folder;
        const char* expected;
    } rows[] = {
        {EACCES, folder, "沒有權限寫入 ~/.config/autostart。"},
        {EPERM, folder, "沒有權限寫入 ~/.config/autostart。"},
        {EROFS, folder, "~/.config/autostart 位在唯讀的檔案系統上，無法寫入。"},
        {ENOSPC, folder, "磁碟空間不足。"},
        {EDQUOT, folder, "磁碟空間不足。"},
        {ENOTDIR, folder, "~/.config/autostart 不是資料夾，請移走同名的檔案後再試一次。"},
        {EEXIST, folder, "~/.config/autostart 不是資料夾，請移走同名的檔案後再試一次。"},
        {EIO, folder, "存取 ~/.config/autostart 時發生錯誤。"},
        {EISDIR, folder, "存取 ~/.config/autostart 時發生錯誤。"},
        // Without the folder the sentence names the place in general words.
        {EACCES, "", "沒有權限寫入自動啟動資料夾。"},
        {ENOTDIR, "", "存取自動啟動資料夾時發生錯誤。"},
        {EIO, "", "存取自動啟動資料夾時發生錯誤。"},
    };
    for (const auto& row : rows) {
        const std::error_code code(row.code, std::generic_category());
        SCOPED_TRACE(code.message());
        const std::string sentence = loginItemFailureDescription(code, row.folder);
        EXPECT_EQ(sentence, row.expected);
        EXPECT_EQ(sentence.find(code.message()), std::string::npos) << "the system's own text is never shown";
    }
    // The system category's codes are the same causes.
    EXPECT_EQ(loginItemFailureDescription(std::error_code(EACCES, std::system_category()), folder),
              "沒有權限寫入 ~/.config/autostart。");
}

TEST(LoginItemFailureDescriptionTest, FoldersUnderHomeAreWrittenFromTheTilde) {
    EXPECT_EQ(homeRelativePath("/home/mei/.config/autostart", "/home/mei"), "~/.config/autostart");
    EXPECT_EQ(homeRelativePath("/home/mei/.config/autostart", "/home/mei/"), "~/.config/autostart");
    EXPECT_EQ(homeRelativePath("/home/mei", "/home/mei"), "~");
    EXPECT_EQ(homeRelativePath("/home/meiling/.config/autostart", "/home/mei"), "/home/meiling/.config/autostart");
    EXPECT_EQ(homeRelativePath("/etc/xdg/autostart", "/home/mei"), "/etc/xdg/autostart");
    EXPECT_EQ(homeRelativePath("/home/mei/.config/autostart", ""), "/home/mei/.config/autostart");
    EXPECT_EQ(homeRelativePath("/home/mei/.config/autostart", "/"), "/home/mei/.config/autostart");
}

TEST_F(SettingsMacModelTest, ASystemFailureIsShownAsASentenceNamingTheFolder) {
    const char* previousHome = std::getenv("HOME");
    const std::string savedHome = previousHome ? previousHome : "";
    ::setenv("HOME", "/home/mei", 1);
    loginItem->statusAfterCall = Status::notRegistered;
    loginItem->systemFailure = std::make_error_code(std::errc::operation_not_permitted);
    loginItem->systemFailureFolder = "/home/mei/.config/autostart";
    model().setLaunchAtLogin(true);
    EXPECT_EQ(model().loginItemError().get(), "無法設定登入時自動啟動：沒有權限寫入 ~/.config/autostart。");

    // A system error that names no folder.
    loginItem->statusAfterCall = Status::enabled;
    loginItem->systemFailure = std::make_error_code(std::errc::read_only_file_system);
    loginItem->systemFailureFolder.clear();
    model().setLaunchAtLogin(false);
    EXPECT_EQ(model().loginItemError().get(), "無法取消登入時自動啟動：自動啟動資料夾位在唯讀的檔案系統上，無法寫入。");
    if (previousHome) {
        ::setenv("HOME", savedHome.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

TEST_F(SettingsMacModelTest, RefreshReadsBothSettingsAndOnlyAnEnabledItemClearsTheError) {
    loginItem->currentStatus = Status::notRegistered;
    loginItem->statusAfterCall = Status::notRegistered;
    loginItem->failure = "";
    model().setLaunchAtLogin(true);
    ASSERT_EQ(model().loginItemError().get(), "無法設定登入時自動啟動。");

    // Still not enabled: the sentence stays.
    model().refresh();
    EXPECT_EQ(model().loginItemError().get(), "無法設定登入時自動啟動。");

    // The user enabled it elsewhere and changed the clipboard setting meanwhile.
    loginItem->currentStatus = Status::enabled;
    store->setValue(SettingsStorePreferences::clipboardSyncEnabledKey, false);
    model().refresh();
    EXPECT_EQ(model().loginItemStatus().get(), Status::enabled);
    EXPECT_EQ(model().loginItemError().get(), std::nullopt);
    EXPECT_FALSE(model().clipboardSyncEnabled().get());
}

TEST_F(SettingsMacModelTest, ObserversHearOnlyChanges) {
    loginItem->currentStatus = Status::enabled;
    int statusChanges = 0, errorChanges = 0, clipboardChanges = 0;
    auto a = model().loginItemStatus().subscribe([&] { ++statusChanges; });
    auto b = model().loginItemError().subscribe([&] { ++errorChanges; });
    auto c = model().clipboardSyncEnabled().subscribe([&] { ++clipboardChanges; });

    model().refresh();
    model().refresh();
    model().setClipboardSyncEnabled(true);   // already true
    EXPECT_EQ(statusChanges + errorChanges + clipboardChanges, 0);

    model().setClipboardSyncEnabled(false);
    model().setClipboardSyncEnabled(false);
    EXPECT_EQ(clipboardChanges, 1);

    loginItem->statusAfterCall = Status::notRegistered;
    model().setLaunchAtLogin(false);
    model().setLaunchAtLogin(false);
    EXPECT_EQ(statusChanges, 1);
    EXPECT_EQ(errorChanges, 0);
}

TEST_F(SettingsMacModelTest, InitialValuesComeFromTheServiceAndThePreferences) {
    loginItem->currentStatus = Status::requiresApproval;
    store->setValue(SettingsStorePreferences::clipboardSyncEnabledKey, false);
    EXPECT_EQ(model().loginItemStatus().get(), Status::requiresApproval);
    EXPECT_EQ(model().loginItemError().get(), std::nullopt);
    EXPECT_FALSE(model().clipboardSyncEnabled().get());
    model().loginItem().openSystemSettings();
    EXPECT_EQ(loginItem->calls, std::vector<std::string>{"openSystemSettings"});
}

TEST(SettingsStorePreferencesTest, ClipboardSettingIsTrueUnlessABooleanSaysOtherwise) {
    auto store = std::make_shared<platform::InMemoryPreferencesStore>();
    SettingsStorePreferences writer(store);
    SettingsStorePreferences reader(store);   // the controller's own instance over the same store
    const std::string key(SettingsStorePreferences::clipboardSyncEnabledKey);
    EXPECT_EQ(key, "dev.druvel.host.settings.clipboardSyncEnabled");
    EXPECT_TRUE(reader.clipboardSyncEnabled()) << "absent";
    for (const nlohmann::json& other : {nlohmann::json("false"), nlohmann::json(0), nlohmann::json(nullptr),
                                        nlohmann::json::array({false})}) {
        store->setValue(key, other);
        EXPECT_TRUE(reader.clipboardSyncEnabled()) << other.dump();
    }
    writer.setClipboardSyncEnabled(false);
    EXPECT_FALSE(reader.clipboardSyncEnabled());
    EXPECT_EQ(store->value(key), nlohmann::json(false));
    writer.setClipboardSyncEnabled(true);
    EXPECT_TRUE(reader.clipboardSyncEnabled());
}

// A store that refuses every write.
class ReadOnlyStore final : public platform::PreferencesStore {
public:
    std::optional<nlohmann::json> value(std::string_view) const override { return std::nullopt; }
    void setValue(std::string_view, nlohmann::json) override {
        throw std::system_error(std::make_error_code(std::errc::read_only_file_system));
    }
    void removeValue(std::string_view) override {}
};

TEST(SettingsMacModelStoreTest, AClipboardChangeThatCannotBeStoredSaysWhyAndShowsTheStoredValue) {
    auto loginItem = std::make_shared<FakeSettingsLoginItem>();
    SettingsMacModel model(loginItem, std::make_shared<SettingsStorePreferences>(std::make_shared<ReadOnlyStore>()));
    int redraws = 0;
    std::vector<ObservationToken> tokens;
    tokens.push_back(model.clipboardSyncEnabled().subscribe([&] { ++redraws; }));
    tokens.push_back(model.clipboardSyncError().subscribe([&] { ++redraws; }));
    model.setClipboardSyncEnabled(false);
    EXPECT_TRUE(model.clipboardSyncEnabled().get());
    EXPECT_EQ(model.clipboardSyncError().get(),
              "無法儲存剪貼簿同步設定（沒有寫入設定資料夾的權限），開關仍是目前儲存的設定。");
    // Every failed attempt is heard, so a switch the user flipped is drawn back each time.
    const int afterFirst = redraws;
    EXPECT_GE(afterFirst, 1);
    model.setClipboardSyncEnabled(false);
    EXPECT_GT(redraws, afterFirst);
    EXPECT_FALSE(model.loginItemError().get());
}

TEST(SettingsMacModelStoreTest, ClipboardErrorSentenceByCause) {
    const struct {
        std::errc cause;
        const char* expected;
    } rows[] = {
        {std::errc::permission_denied, "無法儲存剪貼簿同步設定（沒有寫入設定資料夾的權限），開關仍是目前儲存的設定。"},
        {std::errc::read_only_file_system, "無法儲存剪貼簿同步設定（沒有寫入設定資料夾的權限），開關仍是目前儲存的設定。"},
        {std::errc::no_space_on_device, "無法儲存剪貼簿同步設定（磁碟空間不足），開關仍是目前儲存的設定。"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(clipboardSettingErrorText(std::system_error(std::make_error_code(row.cause), "writing")), row.expected);
    }
    // Any other cause is named by the system's own text.
    const std::system_error other(std::make_error_code(std::errc::io_error), "writing");
    EXPECT_EQ(clipboardSettingErrorText(other),
              "無法儲存剪貼簿同步設定（" + other.code().message() + "），開關仍是目前儲存的設定。");
}

} // namespace
} // namespace druvel::ui
