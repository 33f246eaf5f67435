#include "app/ui/SettingsMacModel.h"

#include <cerrno>
#include <cstdlib>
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

std::string loginItemFailureDescription(std::error_code code, std::string_view folder) {
    // The place between two parts of the sentence; a path stands apart from the Chinese around it
    // by a space, except before the full stop.
    const auto around = [&](std::string_view before, std::string_view after) {
        if (folder.empty()) {
            return std::string(before) + "自動啟動資料夾" + std::string(after);
        }
        std::string text(before);
        if (!before.empty()) {
            text += ' ';
        }
        text += folder;
        if (!after.starts_with("。")) {
            text += ' ';
        }
        return text + std::string(after);
    };
    const std::error_condition condition = code.default_error_condition();
    if (condition == std::errc::permission_denied || condition == std::errc::operation_not_permitted) {
        return around("沒有權限寫入", "。");
    }
    if (condition == std::errc::read_only_file_system) {
        return around("", "位在唯讀的檔案系統上，無法寫入。");
    }
    if (condition == std::errc::no_space_on_device || condition == std::error_condition(EDQUOT, std::generic_category())) {
        return "磁碟空間不足。";
    }
    if (!folder.empty() && (condition == std::errc::not_a_directory || condition == std::errc::file_exists)) {
        return around("", "不是資料夾，請移走同名的檔案後再試一次。");
    }
    return around("存取", "時發生錯誤。");
}

std::string homeRelativePath(const std::filesystem::path& path, std::string_view home) {
    std::string text = path.lexically_normal().string();
    std::string prefix(home);
    while (prefix.size() > 1 && prefix.back() == '/') {
        prefix.pop_back();
    }
    if (prefix.size() > 1 && prefix.front() == '/') {
        if (text == prefix) {
            return "~";
        }
        if (text.starts_with(prefix + "/")) {
            return "~" + text.substr(prefix.size());
        }
    }
    return text;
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
    } catch (const std::filesystem::filesystem_error& error) {
        const char* home = std::getenv("HOME");
        failure = loginItemFailureDescription(error.code(), error.path1().empty()
                                                                ? std::string()
                                                                : homeRelativePath(error.path1(), home ? home : ""));
    } catch (const std::system_error& error) {
        failure = loginItemFailureDescription(error.code(), {});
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
