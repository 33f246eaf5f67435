#include "app/ui/SettingsMacModel.h"

#include <exception>
#include <system_error>
#include <utility>

namespace druvel::ui {
namespace {

// Whether a failed change is worth a sentence, by the status read back after it: a failure that
// left the item where the user wanted it says nothing.
bool failureIsShown(bool requested, SettingsLoginItemStatus status) {
    switch (status) {
    case SettingsLoginItemStatus::enabled: return !requested;
    case SettingsLoginItemStatus::notRegistered: return requested;
    case SettingsLoginItemStatus::requiresApproval: return !requested;
    case SettingsLoginItemStatus::notFound: return true;
    }
    return true;
}

} // namespace

std::string loginItemErrorText(std::string_view description, bool requested, SettingsLoginItemStatus status) {
    if (status == SettingsLoginItemStatus::notFound) {
        return "找不到 Druvel 的程式檔，無法設為登入項目。請確認 druvel-host 仍在原來的位置，從那裡打開後再試一次。";
    }
    std::string text = requested ? "無法設定登入時自動啟動" : "無法取消登入時自動啟動";
    if (description.empty()) {
        return text + "。";
    }
    return text + "：" + std::string(description);
}

std::string clipboardSettingErrorText(const std::system_error& error) {
    std::string reason;
    const std::error_condition condition = error.code().default_error_condition();
    if (condition == std::errc::permission_denied || condition == std::errc::operation_not_permitted ||
        condition == std::errc::read_only_file_system) {
        reason = "沒有寫入設定資料夾的權限";
    } else if (condition == std::errc::no_space_on_device) {
        reason = "磁碟空間不足";
    } else {
        reason = error.code().message();
    }
    return "無法儲存剪貼簿同步設定（" + reason + "），開關仍是目前儲存的設定。";
}

SettingsMacModel::SettingsMacModel(std::shared_ptr<SettingsLoginItemService> loginItem,
                                   std::shared_ptr<SettingsPreferencesAccess> preferences)
    : loginItemStatus_(loginItem->status()),
      loginItemError_(std::nullopt),
      clipboardSyncEnabled_(preferences->clipboardSyncEnabled()),
      clipboardSyncError_(std::nullopt),
      loginItem_(std::move(loginItem)),
      preferences_(std::move(preferences)) {}

void SettingsMacModel::refresh() {
    loginItemStatus_.set(loginItem_->status());
    clipboardSyncEnabled_.set(preferences_->clipboardSyncEnabled());
    if (loginItemStatus_.get() == SettingsLoginItemStatus::enabled) {
        loginItemError_.set(std::nullopt);
    }
}

void SettingsMacModel::setLaunchAtLogin(bool requested) {
    loginItemError_.set(std::nullopt);
    std::optional<std::string> failure;
    try {
        if (requested) {
            loginItem_->registerItem();
        } else {
            loginItem_->unregisterItem();
        }
    } catch (const std::exception& error) {
        failure = error.what();
    }
    loginItemStatus_.set(loginItem_->status());
    const SettingsLoginItemStatus status = loginItemStatus_.get();
    if (!failure) {
        if (requested && status == SettingsLoginItemStatus::notFound) {
            loginItemError_.set(loginItemErrorText({}, requested, status));
        }
        return;
    }
    if (failureIsShown(requested, status)) {
        loginItemError_.set(loginItemErrorText(*failure, requested, status));
    }
}

void SettingsMacModel::setClipboardSyncEnabled(bool enabled) {
    clipboardSyncError_.set(std::nullopt);
    try {
        preferences_->setClipboardSyncEnabled(enabled);
        clipboardSyncEnabled_.set(enabled);
    } catch (const std::system_error& error) {
        // Not stored: the toggle shows what the controller will actually read, and says why.
        clipboardSyncEnabled_.set(preferences_->clipboardSyncEnabled());
        clipboardSyncError_.set(clipboardSettingErrorText(error));
    }
}

} // namespace druvel::ui
