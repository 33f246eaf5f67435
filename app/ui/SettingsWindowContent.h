#pragma once

#include "app/ui/NoticeBanner.h"
#include "app/ui/Observable.h"
#include "app/ui/SettingsLoginItemService.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace druvel::ui {

class HostAppModel;
class SettingsMacModel;

namespace settingsText {
inline constexpr std::string_view identifier = "druvel.settings";
inline constexpr int contentWidth = 520;
inline constexpr int contentHeight = 460;
// Every window's title is "Druvel" and what the window is for; this one stays the same whichever
// tab is selected.
inline constexpr std::string_view windowTitle = "Druvel 設定";
inline constexpr std::string_view generalTab = "一般";
inline constexpr std::string_view generalTabSymbol = "gearshape";
inline constexpr std::string_view devicesTab = "裝置";
inline constexpr std::string_view devicesTabSymbol = "iphone";
inline constexpr std::string_view launchHeader = "啟動";
inline constexpr std::string_view launchToggle = "登入時自動啟動 Druvel";
inline constexpr std::string_view approvalSymbol = "exclamationmark.triangle.fill";
inline constexpr std::string_view approvalText =
    "還差一步：請在桌面的自動啟動設定中允許 Druvel。";
inline constexpr std::string_view approvalButton = "打開自動啟動資料夾…";
inline constexpr std::string_view errorSymbol = "xmark.octagon.fill";
inline constexpr std::string_view launchFooter =
    "登入這台電腦後，Druvel 會在背景啟動並等待 iPhone 連線，不需要手動打開。";
inline constexpr std::string_view clipboardHeader = "剪貼簿";
inline constexpr std::string_view clipboardToggle = "與 iPhone 同步剪貼簿";
inline constexpr std::string_view clipboardFooter =
    "開啟時，在這台電腦上複製的內容會自動出現在 iPhone，iPhone 也能用「貼到 Mac」把內容貼過來。關閉後，這台電腦與 iPhone 不會交換任何剪貼簿內容。";
inline constexpr std::string_view clipboardFooterWhileConnected =
    "目前連線中的 iPhone 會在下次連線時套用這項變更。";
inline constexpr std::string_view aboutHeader = "關於";
inline constexpr std::string_view versionLabel = "版本";
inline constexpr std::string_view protocolLabel = "通訊協定";
} // namespace settingsText

// The application's version as "short（build）" from its information dictionary (keys
// "CFBundleShortVersionString" and "CFBundleVersion"): a missing dictionary, a missing value or a
// value that is not a string gives "?" in its place, as in "1.2（?）".
std::string appVersionText(const std::optional<nlohmann::json>& info);

// A row of the form with a symbol, a wrapping text and possibly a button.
struct SettingsNotice {
    std::string symbol;
    std::string colorName;  // "orange" or "red"
    std::string text;
    std::optional<std::string> buttonTitle;
    bool operator==(const SettingsNotice&) const = default;
};

// The general tab as drawn from the settings model, the connection state and the version.
struct SettingsGeneralContent {
    // Above the sections, while the settings are back to their defaults and the notice was not
    // dismissed (the same notice as in the menu).
    std::optional<NoticeBanner> notice;
    bool launchAtLoginOn = false;
    std::optional<SettingsNotice> approvalRow;  // while the login item waits for approval
    std::optional<SettingsNotice> errorLabel;   // while a change failed
    std::string launchFooter;
    bool clipboardSyncOn = true;
    std::optional<SettingsNotice> clipboardErrorLabel;  // while the setting could not be stored
    std::string clipboardFooter;                // one sentence longer while a client is connected
    std::string versionText;
    std::string protocolText;                   // the current protocol version, "1.4"
    bool operator==(const SettingsGeneralContent&) const = default;
};

SettingsGeneralContent settingsGeneralContent(SettingsLoginItemStatus loginItemStatus,
                                              const std::optional<std::string>& loginItemError,
                                              bool clipboardSyncEnabled,
                                              const std::optional<std::string>& clipboardSyncError,
                                              bool clientConnected, std::string versionText);

// The general tab's state and operations over the settings model and the application model. It
// redraws when the login item, either error, the clipboard setting, the connection or the settings
// notice changes, so the clipboard footer follows a client connecting while the window is open.
// Main thread only.
class SettingsGeneralView {
public:
    SettingsGeneralView(std::shared_ptr<SettingsMacModel> model, std::shared_ptr<HostAppModel> app,
                        std::string versionText);

    SettingsGeneralContent content() const;
    // Calls redraw after every change the content depends on, until the token is dropped.
    [[nodiscard]] std::vector<ObservationToken> observe(const std::function<void()>& redraw);

    void setLaunchAtLogin(bool on);
    void setClipboardSyncEnabled(bool on);
    // "打開自動啟動資料夾…" in the approval row.
    void openSystemSettings();
    // The notice's dismiss button: puts it away here and in the menu for the rest of the run.
    void dismissNotice();

private:
    std::shared_ptr<SettingsMacModel> model_;
    std::shared_ptr<HostAppModel> app_;
    std::string versionText_;
};

} // namespace druvel::ui
