#pragma once

// What the host does for a system action the client asks for. Each action reaches this desktop's
// own feature or is unavailable with a logged reason; no chord whose meaning here differs is ever
// pressed. The user's own shortcut comes first (the desktop's key-binding settings); without one,
// the window manager is asked directly where EWMH has a request for the feature.
//
//   action         binding                   enabled  not set or switched off
//   missionControl toggle-overview           chord    unavailable
//   appExpose      -                                  unavailable
//   showDesktop    show-desktop              chord    _NET_SHOWING_DESKTOP toggled, else unavailable
//   launchpad      toggle-application-view   chord    unavailable
//   previousSpace  switch-to-workspace-left  chord    _NET_CURRENT_DESKTOP - 1, else unavailable
//   nextSpace      switch-to-workspace-right chord    _NET_CURRENT_DESKTOP + 1, else unavailable
//   spotlight      -                                  unavailable
//   appSwitcher    switch-applications       held     Alt held, Tab tapped
//
// A shortcut the user switched off does not switch the feature off: the window manager is still
// asked where it can be.

#include "app/input/DesktopChord.h"
#include "app/input/KeyboardMapping.h"
#include "app/input/SymbolicHotKeyProviding.h"
#include "app/input/SystemActionLaunching.h"
#include "protocol/SystemAction.h"

#include <string>
#include <variant>

namespace druvel::input {

struct SystemActionPlan {
    // Press the user's shortcut.
    struct Chord {
        DesktopChord chord;
        bool operator==(const Chord&) const = default;
    };
    // Ask the window manager for the feature.
    struct Launch {
        DesktopFeature feature;
        bool operator==(const Launch&) const = default;
    };
    // The action cannot be performed here; the reason is logged.
    struct Unavailable {
        std::string reason;
        bool operator==(const Unavailable&) const = default;
    };
    // Hold the chord's modifiers and tap its key; the modifiers stay held while the client holds
    // Command.
    struct AppSwitcher {
        DesktopChord chord;
        bool operator==(const AppSwitcher&) const = default;
    };

    std::variant<Chord, Launch, Unavailable, AppSwitcher> value;

    bool operator==(const SystemActionPlan&) const = default;

    static SystemActionPlan make(protocol::SystemAction action, SymbolicHotKeyProviding& hotKeys,
                                 SystemActionLaunching& launcher);
};

// The switcher of the X desktops when the user keeps no binding of their own.
inline constexpr DesktopChord defaultAppSwitcherChord{tabKeysym, KeyboardMapping::desktopAltMask};

} // namespace druvel::input
