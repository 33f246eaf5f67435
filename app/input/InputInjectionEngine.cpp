#include "app/input/InputInjectionEngine.h"

#include "app/input/KeyboardMapping.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>
#include <utility>

namespace druvel::input {

using protocol::KeyModifiers;

InputInjectionEngine::InputInjectionEngine(Dependencies deps) : deps_(std::move(deps)) {
    if (!deps_.eventSource) {
        deps_.eventSource = std::make_shared<SyntheticEventSource>();
    }
    if (!deps_.consoleLog) {
        deps_.consoleLog = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    }
    if (!deps_.hotKeys) {
        deps_.hotKeys = std::make_shared<GSettingsHotKeys>();
    }
    if (!deps_.launcher) {
        deps_.launcher = std::make_shared<EwmhSystemActionLauncher>();
    }
}

bool InputInjectionEngine::apply(const protocol::InputEvent& event) {
    const bool applied = std::visit(
        [this](const auto& e) -> bool {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, protocol::PointerMotion>) {
                return applyPointerMotion(e);
            } else if constexpr (std::is_same_v<E, protocol::PointerButton>) {
                applyPointerButton(e);
                return true;
            } else if constexpr (std::is_same_v<E, protocol::KeyEvent>) {
                applyKey(e);
                return true;
            } else if constexpr (std::is_same_v<E, protocol::ScrollEvent>) {
                applyScroll(e);
                return true;
            } else if constexpr (std::is_same_v<E, protocol::TextInput>) {
                applyText(e);
                return true;
            } else if constexpr (std::is_same_v<E, protocol::SystemActionEvent>) {
                applySystemAction(e);
                return true;
            } else {
                static_assert(std::is_same_v<E, protocol::ReleaseAllInput>);
                releaseAll();
                return true;
            }
        },
        event);
    if (applied) {
        const auto sequence = protocol::sequence(event);
        if (!lastApplied_ || sequence.isNewer(*lastApplied_)) {
            lastApplied_ = sequence;
        }
    }
    return applied;
}

void InputInjectionEngine::post(SyntheticEvent event, std::uint64_t flags) {
    deps_.poster->post(std::move(event), switcherFlags(flags));
}

std::uint64_t InputInjectionEngine::modifierFlags(KeyModifiers modifiers, std::uint64_t extra) const {
    const auto held = [this](std::uint16_t key) {
        return std::find(heldModifierKeys_.begin(), heldModifierKeys_.end(), key) != heldModifierKeys_.end();
    };
    std::uint64_t flags = 0;
    for (const auto& family : KeyboardMapping::families) {
        if (!modifiers.contains(family.modifier)) {
            continue;
        }
        if (heldModifierKeys_.empty()) {
            flags |= family.leftDeviceBit;
            continue;
        }
        const bool rightHeld = held(family.right);
        if (rightHeld) {
            flags |= family.rightDeviceBit;
        }
        if (!(rightHeld && !held(family.left))) {
            flags |= family.leftDeviceBit;
        }
    }
    for (const KeyModifiers modifier : {KeyModifiers::shift, KeyModifiers::control, KeyModifiers::option,
                                        KeyModifiers::command, KeyModifiers::capsLock, KeyModifiers::function}) {
        if (modifiers.contains(modifier)) {
            flags |= KeyboardMapping::modifierMask(modifier);
        }
    }
    return flags | extra | KeyboardMapping::nonCoalescedMask;
}

KeyModifiers InputInjectionEngine::currentModifiers() const {
    const auto held = [this](std::uint16_t key) {
        return std::find(heldModifierKeys_.begin(), heldModifierKeys_.end(), key) != heldModifierKeys_.end();
    };
    KeyModifiers current;
    for (const auto& family : KeyboardMapping::families) {
        if (held(family.left) || held(family.right)) {
            current.insert(family.modifier);
        }
    }
    if (held(KeyboardMapping::functionKey)) {
        current.insert(KeyModifiers::function);
    }
    if (capsLockOn_) {
        current.insert(KeyModifiers::capsLock);
    }
    return current;
}

void InputInjectionEngine::syncModifierKeys(KeyModifiers wanted) {
    for (const auto& family : KeyboardMapping::families) {
        std::vector<std::uint16_t> collected;
        for (const std::uint16_t key : heldModifierKeys_) {
            if ((key == family.left || key == family.right) &&
                std::find(collected.begin(), collected.end(), key) == collected.end()) {
                collected.push_back(key);
            }
        }
        if (!wanted.contains(family.modifier)) {
            for (const std::uint16_t key : collected) {
                std::erase(heldModifierKeys_, key);
                postModifierKeyEvent(key);
            }
        } else if (collected.empty()) {
            heldModifierKeys_.push_back(family.left);
            postModifierKeyEvent(family.left);
        }
    }
}

void InputInjectionEngine::postModifierKeyEvent(std::uint16_t keyCode) {
    auto event = keyboardEvent(keyCode, true, KeyModifiers{});
    if (!event) {
        return;
    }
    event->type = SyntheticEventType::flagsChanged;
    post(std::move(*event), modifierFlags(currentModifiers(), 0));
}

std::optional<SyntheticEvent> InputInjectionEngine::createKeyboardTemplate(std::uint16_t keyCode, bool isDown,
                                                                           std::uint32_t key) {
    auto created = deps_.eventSource->createKeyboardEvent(keyCode, isDown);
    if (!created) {
        return std::nullopt;
    }
    if (keyTemplates_.size() >= keyTemplateLimit) {
        keyTemplates_.clear(); // an unordered_map keeps its buckets when cleared
    }
    keyTemplates_.emplace(key, *created);
    return created;
}

std::optional<SyntheticEvent> InputInjectionEngine::keyboardEvent(std::uint16_t keyCode, bool isDown,
                                                                  KeyModifiers modifiers) {
    const std::uint32_t key = KeyboardMapping::templateKey(keyCode, isDown, modifiers);
    if (const auto found = keyTemplates_.find(key); found != keyTemplates_.end()) {
        return found->second;
    }
    return createKeyboardTemplate(keyCode, isDown, key);
}

void InputInjectionEngine::prewarmKeyTemplates() {
    for (const std::uint16_t keyCode : prewarmedKeys) {
        (void)keyboardEvent(keyCode, true, KeyModifiers{});
        (void)keyboardEvent(keyCode, false, KeyModifiers{});
    }
    for (const auto& family : KeyboardMapping::families) {
        (void)keyboardEvent(family.left, true, KeyModifiers{});
    }
}

void InputInjectionEngine::clearKeyTemplates() { keyTemplates_.clear(); }

void InputInjectionEngine::tapKey(std::uint16_t keyCode, KeyModifiers modifiers) {
    const std::uint64_t flags = modifierFlags(modifiers, KeyboardMapping::extraFlags(keyCode));
    if (auto down = keyboardEvent(keyCode, true, modifiers)) {
        post(std::move(*down), flags);
    }
    if (auto up = keyboardEvent(keyCode, false, modifiers)) {
        post(std::move(*up), flags);
    }
}

protocol::DisplayPoint InputInjectionEngine::fallbackPointerLocation() {
    if (pointerLocation_) {
        return *pointerLocation_;
    }
    if (const auto current = deps_.poster->currentPointerLocation()) {
        return *current;
    }
    return protocol::DisplayPoint::zero();
}

void InputInjectionEngine::postScrollEnd(protocol::DisplayPoint location, std::int64_t scrollPhase,
                                         std::int64_t momentumPhase) {
    auto event = deps_.eventSource->createScrollWheelEvent(ScrollEventUnit::pixel, 2, 0, 0, 0);
    if (!event) {
        return;
    }
    event->location = location;
    event->integerFields[EventField::scrollIsContinuous] = 1;
    event->integerFields[EventField::scrollPointDeltaAxis1] = 0;
    event->integerFields[EventField::scrollPointDeltaAxis2] = 0;
    event->doubleFields[EventField::scrollFixedPtDeltaAxis1] = 0.0;
    event->doubleFields[EventField::scrollFixedPtDeltaAxis2] = 0.0;
    event->integerFields[EventField::scrollPhase] = scrollPhase;
    event->integerFields[EventField::scrollMomentumPhase] = momentumPhase;
    post(std::move(*event), modifierFlags(KeyModifiers{}, 0));
}

void InputInjectionEngine::releaseAll() {
    cancelKeyRepeat();
    const protocol::DisplayPoint location = fallbackPointerLocation();
    const std::uint64_t flags = modifierFlags(currentModifiers(), 0);

    for (auto button = heldButtons_.rbegin(); button != heldButtons_.rend(); ++button) {
        SyntheticEventType type = SyntheticEventType::leftMouseUp;
        switch (*button) {
        case protocol::MouseButton::left: type = SyntheticEventType::leftMouseUp; break;
        case protocol::MouseButton::right: type = SyntheticEventType::rightMouseUp; break;
        case protocol::MouseButton::middle: type = SyntheticEventType::otherMouseUp; break;
        }
        auto event = deps_.eventSource->createMouseEvent(type, location, protocol::rawValue(*button));
        if (!event) {
            continue;
        }
        event->integerFields[EventField::mouseClickState] = lastClickCount_;
        event->doubleFields[EventField::mousePressure] = 0.0;
        post(std::move(*event), flags);
    }
    heldButtons_.clear();

    const std::vector<std::uint16_t> keys = heldKeys_;
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        const KeyModifiers current = currentModifiers();
        if (auto event = keyboardEvent(*key, false, current)) {
            post(std::move(*event), modifierFlags(current, KeyboardMapping::extraFlags(*key)));
        }
    }
    heldKeys_.clear();

    stickyModifiers_ = KeyModifiers{};
    while (!heldModifierKeys_.empty()) {
        const std::uint16_t key = heldModifierKeys_.back();
        heldModifierKeys_.pop_back();
        postModifierKeyEvent(key);
    }

    if (momentumActive_) {
        postScrollEnd(location, 0, 3);
        momentumActive_ = false;
    }
    if (scrollGestureActive_) {
        postScrollEnd(location, 4, 0);
        scrollGestureActive_ = false;
    }
}

} // namespace druvel::input
