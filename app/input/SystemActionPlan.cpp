#include "app/input/SystemActionPlan.h"

namespace druvel::input {

using protocol::SystemAction;

namespace {

using Plan = SystemActionPlan;

// A feature reached only through the user's shortcut.
Plan shortcutOnly(const SymbolicHotKey& hotKey, const char* missing, const char* switchedOff) {
    if (const auto* enabled = std::get_if<SymbolicHotKeyEnabled>(&hotKey)) {
        return {Plan::Chord{enabled->chord}};
    }
    if (std::holds_alternative<SymbolicHotKeyDisabled>(hotKey)) {
        return {Plan::Unavailable{switchedOff}};
    }
    return {Plan::Unavailable{missing}};
}

// A feature the window manager can also be asked for.
Plan shortcutOrRequest(const SymbolicHotKey& hotKey, DesktopFeature feature, SystemActionLaunching& launcher,
                       const char* missing) {
    if (const auto* enabled = std::get_if<SymbolicHotKeyEnabled>(&hotKey)) {
        return {Plan::Chord{enabled->chord}};
    }
    if (launcher.featureExists(feature)) {
        return {Plan::Launch{feature}};
    }
    return {Plan::Unavailable{missing}};
}

} // namespace

SystemActionPlan SystemActionPlan::make(SystemAction action, SymbolicHotKeyProviding& hotKeys,
                                        SystemActionLaunching& launcher) {
    switch (action) {
    case SystemAction::missionControl:
        return shortcutOnly(hotKeys.hotKey(DesktopBinding::toggleOverview),
                            "this desktop keeps no overview shortcut (org.gnome.shell.keybindings toggle-overview)",
                            "the overview shortcut (toggle-overview) is switched off");
    case SystemAction::appExpose:
        return {Unavailable{"this desktop has no view of one application's windows"}};
    case SystemAction::showDesktop:
        return shortcutOrRequest(hotKeys.hotKey(DesktopBinding::showDesktop), DesktopFeature::showDesktop, launcher,
                                 "no show-desktop shortcut, and the window manager does not offer "
                                 "_NET_SHOWING_DESKTOP");
    case SystemAction::launchpad:
        return shortcutOnly(
            hotKeys.hotKey(DesktopBinding::toggleApplicationView),
            "this desktop keeps no application-view shortcut (org.gnome.shell.keybindings toggle-application-view)",
            "the application-view shortcut (toggle-application-view) is switched off");
    case SystemAction::previousSpace:
        return shortcutOrRequest(hotKeys.hotKey(DesktopBinding::switchToWorkspaceLeft),
                                 DesktopFeature::previousDesktop, launcher,
                                 "no switch-to-workspace-left shortcut, and the window manager offers no "
                                 "_NET_CURRENT_DESKTOP with more than one desktop");
    case SystemAction::nextSpace:
        return shortcutOrRequest(hotKeys.hotKey(DesktopBinding::switchToWorkspaceRight), DesktopFeature::nextDesktop,
                                 launcher,
                                 "no switch-to-workspace-right shortcut, and the window manager offers no "
                                 "_NET_CURRENT_DESKTOP with more than one desktop");
    case SystemAction::spotlight:
        return {Unavailable{"this desktop has no Spotlight search"}};
    case SystemAction::appSwitcher:
        if (const auto hotKey = hotKeys.hotKey(DesktopBinding::switchApplications);
            const auto* enabled = std::get_if<SymbolicHotKeyEnabled>(&hotKey)) {
            return {AppSwitcher{enabled->chord}};
        }
        return {AppSwitcher{defaultAppSwitcherChord}};
    }
    return {Unavailable{"unknown action"}};
}

} // namespace druvel::input
