#pragma once

#include <cstdint>
#include <string_view>

namespace druvel::ui {

enum class SettingsLoginItemStatus : std::uint8_t { enabled, notRegistered, requiresApproval, notFound };

constexpr std::string_view caseName(SettingsLoginItemStatus status) {
    switch (status) {
    case SettingsLoginItemStatus::enabled: return "enabled";
    case SettingsLoginItemStatus::notRegistered: return "notRegistered";
    case SettingsLoginItemStatus::requiresApproval: return "requiresApproval";
    case SettingsLoginItemStatus::notFound: return "notFound";
    }
    return "unknown";
}

// Whether the host starts when the user logs in. Main thread only.
class SettingsLoginItemService {
public:
    virtual ~SettingsLoginItemService() = default;

    // Read afresh on every call.
    virtual SettingsLoginItemStatus status() const = 0;
    // Throw std::system_error for a failure of the system (a std::filesystem::filesystem_error names
    // the folder it happened in), which the settings window puts in a sentence of its own; any other
    // exception's what() is shown as it is (possibly empty), so it must already be such a sentence.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
    // Shows the place where the user manages the programs started at login.
    virtual void openSystemSettings() = 0;
};

} // namespace druvel::ui
