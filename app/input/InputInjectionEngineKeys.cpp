// Keys and host key repeat. Modifier keys become flags-changed events on the virtual keyboard;
// other keys become key-down and key-up events with the wanted modifiers' flags. A pressed key
// repeats after the user's initial delay, then at the user's interval, while it stays held; each
// repeat carries the modifiers held at that moment. Every cancel bumps repeatGeneration, and a timer
// checks it before acting, so a timer already queued when the repeat ended does nothing.

#include "app/input/InputInjectionEngine.h"

#include "app/input/KeyboardMapping.h"

#include <algorithm>

namespace druvel::input {

using protocol::KeyModifiers;

void InputInjectionEngine::applyKey(const protocol::KeyEvent& key) {
    const std::uint16_t code = key.keyCode.rawValue;
    if (KeyboardMapping::isModifierKey(code)) {
        if (code == KeyboardMapping::capsLockKey) {
            setCapsLock(key.modifiers);
        } else if (key.isDown) {
            if (std::find(heldModifierKeys_.begin(), heldModifierKeys_.end(), code) == heldModifierKeys_.end()) {
                heldModifierKeys_.push_back(code);
            }
        } else {
            std::erase(heldModifierKeys_, code);
            for (const auto& family : KeyboardMapping::families) {
                if ((family.left == code || family.right == code) && stickyModifiers_.contains(family.modifier)) {
                    stickyModifiers_.remove(family.modifier);
                    if (family.modifier == KeyModifiers::command && switcherPressedCommand_) {
                        // The switcher's own Command key ends with it, whichever Command key the
                        // client let go: it must not turn into the client's Control.
                        std::erase(heldModifierKeys_, family.left);
                    }
                }
            }
        }
        postModifierKeyEvent(code);
        return;
    }

    setCapsLock(key.modifiers);
    const KeyModifiers wanted = key.modifiers | stickyModifiers_;
    syncModifierKeys(wanted);
    auto event = keyboardEvent(code, key.isDown, wanted);
    if (!event) {
        return;
    }
    event->integerFields[EventField::keyboardAutorepeat] = key.isRepeat ? 1 : 0;
    post(std::move(*event), modifierFlags(wanted, KeyboardMapping::extraFlags(code)));

    if (key.isDown) {
        if (std::find(heldKeys_.begin(), heldKeys_.end(), code) == heldKeys_.end()) {
            heldKeys_.push_back(code);
        }
        if (!key.isRepeat) {
            startKeyRepeat(code);
        }
    } else {
        std::erase(heldKeys_, code);
        if (repeatingKey_ == code) {
            cancelKeyRepeat();
        }
    }
}

void InputInjectionEngine::cancelKeyRepeat() {
    ++repeatGeneration_; // unsigned: wraps
    if (repeatTimer_) {
        repeatTimer_->cancel();
        repeatTimer_.reset();
    }
    repeatingKey_.reset();
}

void InputInjectionEngine::startKeyRepeat(std::uint16_t keyCode) {
    cancelKeyRepeat();
    if (!deps_.scheduler || !deps_.keyRepeat) {
        return;
    }
    const auto timing = deps_.keyRepeat->repeatTiming();
    if (!timing) {
        return;
    }
    repeatingKey_ = keyCode;
    scheduleRepeat(timing->initialDelay, timing->interval, repeatGeneration_);
}

void InputInjectionEngine::scheduleRepeat(std::uint64_t afterNanoseconds, std::uint64_t intervalNanoseconds,
                                          std::uint64_t generation) {
    std::weak_ptr<InputInjectionEngine> weak = weak_from_this();
    repeatTimer_ = deps_.scheduler->schedule(afterNanoseconds, [weak, intervalNanoseconds, generation] {
        const auto engine = weak.lock();
        if (engine && engine->repeatGeneration_ == generation) {
            engine->repeatTick(intervalNanoseconds);
        }
    });
}

void InputInjectionEngine::repeatTick(std::uint64_t intervalNanoseconds) {
    if (!repeatingKey_ ||
        std::find(heldKeys_.begin(), heldKeys_.end(), *repeatingKey_) == heldKeys_.end()) {
        cancelKeyRepeat();
        return;
    }
    const std::uint16_t code = *repeatingKey_;
    const KeyModifiers current = currentModifiers() | stickyModifiers_;
    if (auto event = keyboardEvent(code, true, current)) {
        event->integerFields[EventField::keyboardAutorepeat] = 1;
        post(std::move(*event), modifierFlags(current, KeyboardMapping::extraFlags(code)));
    }
    scheduleRepeat(intervalNanoseconds, intervalNanoseconds, repeatGeneration_);
}

} // namespace druvel::input
