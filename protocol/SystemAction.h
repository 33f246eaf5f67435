#pragma once

#include "protocol/WireEnum.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace druvel::protocol {

// System actions the client can trigger: Mission Control, App Expose, Show Desktop, Launchpad, one
// Space left, one Space right, Spotlight, the application switcher.
enum class SystemAction : std::uint8_t {
    missionControl = 0,
    appExpose = 1,
    showDesktop = 2,
    launchpad = 3,
    previousSpace = 4,
    nextSpace = 5,
    spotlight = 6,
    appSwitcher = 7,
};

constexpr std::optional<SystemAction> systemActionFromRaw(std::uint8_t raw) {
    if (raw > 7) {
        return std::nullopt;
    }
    return static_cast<SystemAction>(raw);
}

constexpr std::uint8_t rawValue(SystemAction value) { return static_cast<std::uint8_t>(value); }

constexpr std::string_view caseName(SystemAction value) {
    switch (value) {
    case SystemAction::missionControl: return "missionControl";
    case SystemAction::appExpose: return "appExpose";
    case SystemAction::showDesktop: return "showDesktop";
    case SystemAction::launchpad: return "launchpad";
    case SystemAction::previousSpace: return "previousSpace";
    case SystemAction::nextSpace: return "nextSpace";
    case SystemAction::spotlight: return "spotlight";
    case SystemAction::appSwitcher: return "appSwitcher";
    }
    return "unknown";
}

template <>
struct WireEnum<SystemAction> {
    static constexpr std::string_view typeName = "SystemAction";
    static constexpr std::optional<SystemAction> fromRaw(std::uint8_t raw) { return systemActionFromRaw(raw); }
};

} // namespace druvel::protocol
