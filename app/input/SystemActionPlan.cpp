#include "app/input/SystemActionPlan.h"

namespace druvel::input {

using protocol::KeyModifiers;
using protocol::SystemAction;

namespace {

struct HotKeyRow {
    int hotKey;
    SystemActionPlan::Chord defaultChord;
    SystemActionPlan ifDisabled;
};

HotKeyRow row(SystemAction action) {
    using Chord = SystemActionPlan::Chord;
    using Launch = SystemActionPlan::Launch;
    using Unavailable = SystemActionPlan::Unavailable;
    switch (action) {
    case SystemAction::missionControl:
        return {32, Chord{0x7E, KeyModifiers::control}, {Launch{SystemApplications::missionControl, {}}}};
    case SystemAction::appExpose:
        return {33, Chord{0x7D, KeyModifiers::control}, {Launch{SystemApplications::missionControl, {"2"}}}};
    case SystemAction::showDesktop:
        return {36, Chord{0x67, KeyModifiers::function}, {Launch{SystemApplications::missionControl, {"1"}}}};
    case SystemAction::previousSpace:
        return {79, Chord{0x7B, KeyModifiers::control},
                {Unavailable{"\u201CMove left a space\u201D shortcut is disabled"}}};
    case SystemAction::nextSpace:
        return {81, Chord{0x7C, KeyModifiers::control},
                {Unavailable{"\u201CMove right a space\u201D shortcut is disabled"}}};
    case SystemAction::spotlight:
        return {64, Chord{0x31, KeyModifiers::command}, {Unavailable{"Spotlight shortcut is disabled"}}};
    case SystemAction::launchpad:
    case SystemAction::appSwitcher: break;
    }
    return {0, {}, {Unavailable{}}};
}

} // namespace

SystemActionPlan SystemActionPlan::make(SystemAction action, SymbolicHotKeyProviding& hotKeys,
                                        SystemActionLaunching& launcher) {
    if (action == SystemAction::appSwitcher) {
        return {AppSwitcher{}};
    }
    if (action == SystemAction::launchpad) {
        if (launcher.applicationExists(SystemApplications::apps)) {
            return {Launch{SystemApplications::apps, {}}};
        }
        if (launcher.applicationExists(SystemApplications::launchpad)) {
            return {Launch{SystemApplications::launchpad, {}}};
        }
        if (const auto hotKey = hotKeys.hotKey(160); const auto* enabled = std::get_if<SymbolicHotKeyEnabled>(&hotKey)) {
            return {Chord{enabled->keyCode, enabled->modifiers}};
        }
        return {Unavailable{"no Launchpad/Apps application and no shortcut"}};
    }
    const HotKeyRow planned = row(action);
    const SymbolicHotKey hotKey = hotKeys.hotKey(planned.hotKey);
    if (const auto* enabled = std::get_if<SymbolicHotKeyEnabled>(&hotKey)) {
        return {Chord{enabled->keyCode, enabled->modifiers}};
    }
    if (std::holds_alternative<SymbolicHotKeyAbsent>(hotKey)) {
        return {planned.defaultChord};
    }
    return planned.ifDisabled;
}

} // namespace druvel::input
