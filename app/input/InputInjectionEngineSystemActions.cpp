// System actions: each is planned (SystemActionPlan) and then carried out: a chord is pressed, an
// application opened, an unavailable action logged, or the application switcher driven by holding
// Command and tapping Tab. The held Command is sticky: it joins the modifiers of every later pointer,
// scroll and key event, so the switcher stays open while the client points or presses keys, until
// the client releases Command or everything is released.
//
// Chords go through the virtual keyboard like any key: the poster maps the modifiers to the local
// ones (Command and Control to Control, Option to Alt).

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
constexpr std::uint16_t tabKey = 0x30;

} // namespace

void InputInjectionEngine::writeConsole(const std::string& line) { deps_.consoleLog(line); }

void InputInjectionEngine::applySystemAction(const protocol::SystemActionEvent& action) {
    cancelKeyRepeat();
    const SystemActionPlan plan = SystemActionPlan::make(action.action, *deps_.hotKeys, *deps_.launcher);
    const auto held = [this](std::uint16_t key) {
        return std::find(heldModifierKeys_.begin(), heldModifierKeys_.end(), key) != heldModifierKeys_.end();
    };
    if (const auto* chord = std::get_if<SystemActionPlan::Chord>(&plan.value)) {
        pressChord(chord->keyCode, chord->modifiers);
    } else if (const auto* launch = std::get_if<SystemActionPlan::Launch>(&plan.value)) {
        deps_.launcher->launch(launch->application, launch->arguments);
    } else if (const auto* unavailable = std::get_if<SystemActionPlan::Unavailable>(&plan.value)) {
        writeConsole("Druvel input: system action " + std::to_string(protocol::rawValue(action.action)) +
                     " unavailable: " + unavailable->reason);
    } else {
        if (!held(leftCommandKey) && !held(rightCommandKey)) {
            heldModifierKeys_.push_back(leftCommandKey);
            postModifierKeyEvent(leftCommandKey);
        }
        stickyModifiers_.insert(KeyModifiers::command);
        tapKey(tabKey, stickyModifiers_);
    }
}

void InputInjectionEngine::pressChord(std::uint16_t keyCode, KeyModifiers modifiers) {
    const auto held = [this](std::uint16_t key) {
        return std::find(heldModifierKeys_.begin(), heldModifierKeys_.end(), key) != heldModifierKeys_.end();
    };
    std::vector<std::uint16_t> pressedHere;
    for (const auto& family : KeyboardMapping::families) {
        if (modifiers.contains(family.modifier) && !held(family.left) && !held(family.right)) {
            heldModifierKeys_.push_back(family.left);
            pressedHere.push_back(family.left);
            postModifierKeyEvent(family.left);
        }
    }
    tapKey(keyCode, modifiers);
    for (auto key = pressedHere.rbegin(); key != pressedHere.rend(); ++key) {
        std::erase(heldModifierKeys_, *key);
        postModifierKeyEvent(*key);
    }
}

} // namespace druvel::input
