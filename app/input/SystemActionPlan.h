#pragma once

// What the host does for a system action the client asks for. Each feature is reached the way the
// user has it set up: the user's own shortcut when it is on, the default chord when none is
// recorded, and the system application that provides the feature when the user switched the
// shortcut off. Where neither is possible the plan says why. The application switcher holds
// Command and taps Tab.
//
//   action         hot key  enabled  absent                disabled
//   missionControl 32       chord    Control+Up arrow      launch Mission Control
//   appExpose      33       chord    Control+Down arrow    launch Mission Control "2"
//   showDesktop    36       chord    fn+F11                launch Mission Control "1"
//   previousSpace  79       chord    Control+Left arrow    unavailable
//   nextSpace      81       chord    Control+Right arrow   unavailable
//   spotlight      64       chord    Command+Space         unavailable
//   launchpad: the Apps application, else Launchpad, else the enabled hot key 160, else unavailable.

#include "app/input/SymbolicHotKeyProviding.h"
#include "app/input/SystemActionLaunching.h"
#include "protocol/KeyModifiers.h"
#include "protocol/SystemAction.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace druvel::input {

struct SystemActionPlan {
    // Press this key with these modifiers.
    struct Chord {
        std::uint16_t keyCode = 0;
        protocol::KeyModifiers modifiers;
        bool operator==(const Chord&) const = default;
    };
    // Open this application (a file path) with these launch arguments.
    struct Launch {
        std::string application;
        std::vector<std::string> arguments;
        bool operator==(const Launch&) const = default;
    };
    // The action cannot be performed; the reason is logged.
    struct Unavailable {
        std::string reason;
        bool operator==(const Unavailable&) const = default;
    };
    // Hold Command and tap Tab.
    struct AppSwitcher {
        bool operator==(const AppSwitcher&) const = default;
    };

    std::variant<Chord, Launch, Unavailable, AppSwitcher> value;

    bool operator==(const SystemActionPlan&) const = default;

    static SystemActionPlan make(protocol::SystemAction action, SymbolicHotKeyProviding& hotKeys,
                                 SystemActionLaunching& launcher);
};

namespace SystemApplications {
inline constexpr const char* missionControl = "/System/Applications/Mission Control.app";
inline constexpr const char* apps = "/System/Applications/Apps.app";
inline constexpr const char* launchpad = "/System/Applications/Launchpad.app";
} // namespace SystemApplications

} // namespace druvel::input
