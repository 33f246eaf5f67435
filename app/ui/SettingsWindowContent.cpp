#include "app/ui/SettingsWindowContent.h"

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
                                              bool clipboardSyncEnabled, bool clientConnected,
                                              std::string versionText) {
    SettingsGeneralContent content;
    content.launchAtLoginOn = loginItemStatus == SettingsLoginItemStatus::enabled ||
                              loginItemStatus == SettingsLoginItemStatus::requiresApproval;
    if (loginItemStatus == SettingsLoginItemStatus::requiresApproval) {
        content.approvalRow = SettingsNotice{std::string(settingsText::approvalSymbol), "orange",
                                             std::string(settingsText::approvalText),
                                             std::string(settingsText::approvalButton)};
    }
    if (loginItemError) {
        content.errorLabel =
            SettingsNotice{std::string(settingsText::errorSymbol), "red", *loginItemError, std::nullopt};
    }
    content.launchFooter = std::string(settingsText::launchFooter);
    content.clipboardSyncOn = clipboardSyncEnabled;
    content.clipboardFooter = std::string(settingsText::clipboardFooter);
    if (clientConnected) {
        content.clipboardFooter += settingsText::clipboardFooterWhileConnected;
    }
    content.versionText = std::move(versionText);
    content.protocolText = protocol::ProtocolVersion::current().description();
    return content;
}

} // namespace druvel::ui
