#pragma once

#include "app/ui/Observable.h"
#include "app/ui/SettingsLoginItemService.h"
#include "app/ui/SettingsPreferences.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace druvel::ui {

// The sentence shown under the launch-at-login toggle for a failed change.
std::string loginItemErrorText(std::string_view description, bool requested, SettingsLoginItemStatus status);

// What went wrong with the login item's entry, as a sentence ending in "。": the cause by the error
// code, naming `folder` (as the user would type it, "~/.config/autostart") where that helps; an
// empty folder when it is not known.
std::string loginItemFailureDescription(std::error_code code, std::string_view folder);

// `path` as a person reads it: under `home`, written from "~/"; otherwise unchanged.
std::string homeRelativePath(const std::filesystem::path& path, std::string_view home);

// The sentence shown under the clipboard toggle when the setting could not be stored.
std::string clipboardSettingErrorText(const std::system_error& error);

// The settings window's model: the login item's status and error sentence, and the clipboard
// setting with its own error sentence. Main thread only; each observed value notifies only when it
// changes.
class SettingsMacModel {
public:
    SettingsMacModel(std::shared_ptr<SettingsLoginItemService> loginItem,
                     std::shared_ptr<SettingsPreferencesAccess> preferences);

    SettingsMacModel(const SettingsMacModel&) = delete;
    SettingsMacModel& operator=(const SettingsMacModel&) = delete;

    Observable<SettingsLoginItemStatus>& loginItemStatus() { return loginItemStatus_; }
    Observable<std::optional<std::string>>& loginItemError() { return loginItemError_; }
    Observable<bool>& clipboardSyncEnabled() { return clipboardSyncEnabled_; }
    // Set while the last change of the clipboard setting could not be stored.
    Observable<std::optional<std::string>>& clipboardSyncError() { return clipboardSyncError_; }

    // Re-reads both settings; an enabled login item clears a stale error.
    void refresh();
    // Registers or removes the login item, then reads its status back.
    void setLaunchAtLogin(bool requested);
    // Stores the clipboard setting; when it cannot be stored, the error sentence is set and the
    // setting reads back what is stored.
    void setClipboardSyncEnabled(bool enabled);

    SettingsLoginItemService& loginItem() { return *loginItem_; }

private:
    Observable<SettingsLoginItemStatus> loginItemStatus_;
    Observable<std::optional<std::string>> loginItemError_;
    Observable<bool> clipboardSyncEnabled_;
    Observable<std::optional<std::string>> clipboardSyncError_;
    std::shared_ptr<SettingsLoginItemService> loginItem_;
    std::shared_ptr<SettingsPreferencesAccess> preferences_;
};

} // namespace druvel::ui
