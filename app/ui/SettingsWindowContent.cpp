#include "app/ui/SettingsWindowContent.h"

#include "app/ui/HostAppModel.h"
#include "app/ui/SettingsMacModel.h"
#include "protocol/ProtocolVersion.h"

#include <utility>

namespace druvel::ui {

std::string appVersionText(const std::optional<nlohmann::json>& info) {
    const auto value = [&](const char* key) -> std::string {
        if (!info || !info->is_object()) {
            return "?";
        }
        const auto found = info->find(key);
        if (found == info->end() || !found->is_string()) {
            return "?";
        }
        return found->get<std::string>();
    };
    return value("CFBundleShortVersionString") + "（" + value("CFBundleVersion") + "）";
}

SettingsGeneralContent settingsGeneralContent(SettingsLoginItemStatus loginItemStatus,
                                              const std::optional<std::string>& loginItemError,
                                              bool clipboardSyncEnabled,
                                              const std::optional<std::string>& clipboardSyncError,
                                              bool clientConnected, std::string versionText) {
    SettingsGeneralContent content;
    content.launchAtLoginOn = loginItemStatus == SettingsLoginItemStatus::enabled ||
                              loginItemStatus == SettingsLoginItemStatus::requiresApproval;
    if (loginItemStatus == SettingsLoginItemStatus::requiresApproval) {
        content.approvalRow = SettingsNotice{std::string(settingsText::approvalSymbol), "orange",
                                             std::string(settingsText::approvalText),
                                             std::string(settingsText::approvalButton)};
    }
    const auto errorNotice = [](const std::optional<std::string>& error) -> std::optional<SettingsNotice> {
        if (!error) {
            return std::nullopt;
        }
        return SettingsNotice{std::string(settingsText::errorSymbol), "red", *error, std::nullopt};
    };
    content.errorLabel = errorNotice(loginItemError);
    content.launchFooter = std::string(settingsText::launchFooter);
    content.clipboardSyncOn = clipboardSyncEnabled;
    content.clipboardErrorLabel = errorNotice(clipboardSyncError);
    content.clipboardFooter = std::string(settingsText::clipboardFooter);
    if (clientConnected) {
        content.clipboardFooter += settingsText::clipboardFooterWhileConnected;
    }
    content.versionText = std::move(versionText);
    content.protocolText = protocol::ProtocolVersion::current().description();
    return content;
}

SettingsGeneralView::SettingsGeneralView(std::shared_ptr<SettingsMacModel> model,
                                         std::shared_ptr<HostAppModel> app, std::string versionText)
    : model_(std::move(model)), app_(std::move(app)), versionText_(std::move(versionText)) {}

SettingsGeneralContent SettingsGeneralView::content() const {
    SettingsGeneralContent content = settingsGeneralContent(
        model_->loginItemStatus().get(), model_->loginItemError().get(), model_->clipboardSyncEnabled().get(),
        model_->clipboardSyncError().get(), app_->snapshot().get().connection.has_value(), versionText_);
    if (app_->settingsResetNotice().get()) {
        content.notice = settingsResetNotice();
    }
    return content;
}

std::vector<ObservationToken> SettingsGeneralView::observe(const std::function<void()>& redraw) {
    std::vector<ObservationToken> tokens;
    tokens.push_back(model_->loginItemStatus().subscribe(redraw));
    tokens.push_back(model_->loginItemError().subscribe(redraw));
    tokens.push_back(model_->clipboardSyncEnabled().subscribe(redraw));
    tokens.push_back(model_->clipboardSyncError().subscribe(redraw));
    tokens.push_back(app_->snapshot().subscribe(redraw));
    tokens.push_back(app_->settingsResetNotice().subscribe(redraw));
    return tokens;
}

void SettingsGeneralView::setLaunchAtLogin(bool on) { model_->setLaunchAtLogin(on); }

void SettingsGeneralView::setClipboardSyncEnabled(bool on) { model_->setClipboardSyncEnabled(on); }

void SettingsGeneralView::openSystemSettings() { model_->loginItem().openSystemSettings(); }

void SettingsGeneralView::dismissNotice() { app_->dismissNotice(NoticeKind::settingsReset); }

} // namespace druvel::ui
