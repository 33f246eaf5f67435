// System actions: each is planned (SystemActionPlan) and then carried out: the user's shortcut is
// pressed, the window manager asked for the feature, an unavailable action logged, or the
// application switcher driven.
//
// The switcher works as on the client's platform, where it is Command held and Tab tapped: the
// engine holds Command on its virtual keyboard (sticky, joined to every later event, until the
// client releases either Command key or everything is released) and taps the switcher's key. Here
// the switcher's modifier is Alt (or that of the user's binding), so while the switcher holds
// Command, every posted Command stands for the switcher's modifiers instead of Control. The
// client's Command is Control at every other moment.
//
// A shortcut of the desktop is pressed exactly: the poster holds the chord's modifiers alone for
// the key (the client's held modifiers are let go meanwhile), then what was held before.

#include "app/input/InputInjectionEngine.h"

#include "app/input/KeyboardMapping.h"
#include "app/input/SystemActionPlan.h"

#include <algorithm>
#include <variant>

namespace druvel::input {

using protocol::KeyModifiers;

namespace {

constexpr std::uint16_t leftCommandKey = 0x37;
constexpr std::uint16_t rightCommandKey = 0x36;

SyntheticEvent desktopKeyEvent(SyntheticEventType type, std::uint32_t keysym) {
    SyntheticEvent event;
    event.type = type;
    event.keyCode = KeyboardMapping::noKey;
    event.keysym = keysym;
    return event;
}

} // namespace

void InputInjectionEngine::writeConsole(const std::string& line) { deps_.consoleLog(line); }

std::uint64_t InputInjectionEngine::switcherFlags(std::uint64_t flags) const {
    namespace km = KeyboardMapping;
    if (!stickyModifiers_.contains(KeyModifiers::command) || (flags & km::commandMask) == 0) {
        return flags;
    }
    const auto& command = km::families[3];
    return (flags & ~(km::commandMask | command.leftDeviceBit | command.rightDeviceBit)) | switcherModifiers_;
}

void InputInjectionEngine::applySystemAction(const protocol::SystemActionEvent& action) {
    cancelKeyRepeat();
    const SystemActionPlan plan = SystemActionPlan::make(action.action, *deps_.hotKeys, *deps_.launcher);
    if (const auto* chord = std::get_if<SystemActionPlan::Chord>(&plan.value)) {
        pressChord(chord->chord);
    } else if (const auto* launch = std::get_if<SystemActionPlan::Launch>(&plan.value)) {
        deps_.launcher->launch(launch->feature);
    } else if (const auto* unavailable = std::get_if<SystemActionPlan::Unavailable>(&plan.value)) {
        writeConsole("Druvel input: system action " + std::to_string(protocol::rawValue(action.action)) +
                     " unavailable: " + unavailable->reason);
    } else {
        driveAppSwitcher(std::get<SystemActionPlan::AppSwitcher>(plan.value).chord);
    }
}

void InputInjectionEngine::driveAppSwitcher(const DesktopChord& chord) {
    const auto held = [this](std::uint16_t key) {
        return std::find(heldModifierKeys_.begin(), heldModifierKeys_.end(), key) != heldModifierKeys_.end();
    };
    const bool holding = stickyModifiers_.contains(KeyModifiers::command);
    if (!holding) {
        switcherModifiers_ = chord.modifiers;
        switcherPressedCommand_ = false;
    }
    stickyModifiers_.insert(KeyModifiers::command);
    if (!held(leftCommandKey) && !held(rightCommandKey)) {
        switcherPressedCommand_ = true;
        heldModifierKeys_.push_back(leftCommandKey);
        postModifierKeyEvent(leftCommandKey);
    } else if (!holding) {
        // The Command the client holds is the switcher's now: its modifiers replace Control.
        postModifierKeyEvent(held(leftCommandKey) ? leftCommandKey : rightCommandKey);
    }
    const std::uint64_t flags = modifierFlags(stickyModifiers_, 0);
    post(desktopKeyEvent(SyntheticEventType::keyDown, chord.keysym), flags);
    post(desktopKeyEvent(SyntheticEventType::keyUp, chord.keysym), flags);
}

void InputInjectionEngine::pressChord(const DesktopChord& chord) {
    const std::uint64_t before = modifierFlags(currentModifiers(), 0);
    const std::uint64_t flags = chord.modifiers | KeyboardMapping::nonCoalescedMask;
    if (flags != before) {
        post(desktopKeyEvent(SyntheticEventType::flagsChanged, 0), flags);
    }
    post(desktopKeyEvent(SyntheticEventType::keyDown, chord.keysym), flags);
    post(desktopKeyEvent(SyntheticEventType::keyUp, chord.keysym), flags);
    if (flags != before) {
        post(desktopKeyEvent(SyntheticEventType::flagsChanged, 0), before);
    }
}

} // namespace druvel::input
