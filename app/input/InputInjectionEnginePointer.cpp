// Pointer motion and buttons: client positions (points from a display's top-left corner) become
// global positions, clamped inside the display; motion posts moved or dragged events with integer
// deltas; a button first moves the pointer to its position unless the pointer is known to be there.

#include "app/input/InputInjectionEngine.h"

#include "app/input/KeyboardMapping.h"
#include "platform/Saturating.h"

#include <algorithm>
#include <cmath>

namespace druvel::input {

using protocol::DisplayPoint;
using protocol::DisplayRect;
using protocol::KeyModifiers;
using protocol::MouseButton;
using protocol::MouseButtons;

namespace {

bool isEmpty(const DisplayRect& rect) {
    return !(rect.size.width > 0) || !(rect.size.height > 0);
}

// Rounded half away from zero, saturating at the 64-bit range.
std::int64_t roundedDelta(double delta) {
    return platform::clampToInteger<std::int64_t>(std::round(delta));
}

// 0 ... extent - 0.01; 0 when that range is empty (and for -0).
double clampInside(double value, double extent) {
    const double highest = extent - 0.01;
    if (!(highest > 0)) {
        return 0;
    }
    if (!(value > 0)) {
        return 0;
    }
    return std::min(value, highest);
}

struct ButtonTypes {
    SyntheticEventType down;
    SyntheticEventType up;
};

ButtonTypes buttonTypes(MouseButton button) {
    switch (button) {
    case MouseButton::left: return {SyntheticEventType::leftMouseDown, SyntheticEventType::leftMouseUp};
    case MouseButton::right: return {SyntheticEventType::rightMouseDown, SyntheticEventType::rightMouseUp};
    case MouseButton::middle: return {SyntheticEventType::otherMouseDown, SyntheticEventType::otherMouseUp};
    }
    return {SyntheticEventType::leftMouseDown, SyntheticEventType::leftMouseUp};
}

MouseButtons buttonBit(MouseButton button) {
    switch (button) {
    case MouseButton::left: return MouseButtons::left;
    case MouseButton::right: return MouseButtons::right;
    case MouseButton::middle: return MouseButtons::middle;
    }
    return MouseButtons{};
}

} // namespace

void InputInjectionEngine::setDisplays(const std::vector<protocol::DisplayInfo>& displays) {
    std::unordered_map<std::uint32_t, DisplayRect> rects;
    for (const auto& display : displays) {
        std::optional<DisplayRect> bounds = deps_.displayBounds ? deps_.displayBounds(display.id) : std::nullopt;
        if (!bounds || isEmpty(*bounds)) {
            bounds = DisplayRect{display.arrangementOrigin, display.size};
        }
        rects[display.id.rawValue] = *bounds;
    }
    displayRects_ = std::move(rects);
}

std::optional<DisplayRect> InputInjectionEngine::displayRect(protocol::DisplayID display) {
    if (const auto found = displayRects_.find(display.rawValue); found != displayRects_.end()) {
        return found->second;
    }
    if (!deps_.displayBounds) {
        return std::nullopt;
    }
    const auto bounds = deps_.displayBounds(display);
    if (!bounds || isEmpty(*bounds)) {
        return std::nullopt;
    }
    displayRects_[display.rawValue] = *bounds;
    return bounds;
}

std::optional<DisplayPoint> InputInjectionEngine::globalPoint(protocol::DisplayID display, DisplayPoint location) {
    if (!std::isfinite(location.x) || !std::isfinite(location.y)) {
        return std::nullopt;
    }
    const auto rect = displayRect(display);
    if (!rect) {
        return std::nullopt;
    }
    return DisplayPoint{rect->origin.x + clampInside(location.x, rect->size.width),
                        rect->origin.y + clampInside(location.y, rect->size.height)};
}

void InputInjectionEngine::postPointerMotion(MouseButtons buttons, std::uint64_t flags, DisplayPoint point) {
    SyntheticEventType type = SyntheticEventType::mouseMoved;
    std::uint32_t number = 0;
    if (buttons.contains(MouseButtons::left)) {
        type = SyntheticEventType::leftMouseDragged;
    } else if (buttons.contains(MouseButtons::right)) {
        type = SyntheticEventType::rightMouseDragged;
        number = 1;
    } else if (buttons.contains(MouseButtons::middle)) {
        type = SyntheticEventType::otherMouseDragged;
        number = 2;
    }
    auto event = deps_.eventSource->createMouseEvent(type, point, number);
    if (!event) {
        return;
    }
    const DisplayPoint previous = pointerLocation_.value_or(point);
    event->integerFields[EventField::mouseDeltaX] = roundedDelta(point.x - previous.x);
    event->integerFields[EventField::mouseDeltaY] = roundedDelta(point.y - previous.y);
    if (type != SyntheticEventType::mouseMoved) {
        event->integerFields[EventField::mouseClickState] = lastClickCount_;
        event->doubleFields[EventField::mousePressure] = 1.0;
    }
    post(std::move(*event), flags);
    pointerLocation_ = point;
    pointerPostTime_ = deps_.now();
}

void InputInjectionEngine::setCapsLock(KeyModifiers modifiers) {
    capsLockOn_ = modifiers.contains(KeyModifiers::capsLock);
}

bool InputInjectionEngine::applyPointerMotion(const protocol::PointerMotion& motion) {
    if (lastApplied_ && !motion.sequence.isNewer(*lastApplied_)) {
        return false;
    }
    const auto point = globalPoint(motion.displayID, motion.location);
    if (!point) {
        return false;
    }
    setCapsLock(motion.modifiers);
    const KeyModifiers wanted = motion.modifiers | stickyModifiers_;
    syncModifierKeys(wanted);
    MouseButtons buttons = motion.buttons;
    for (const MouseButton button : heldButtons_) {
        buttons.insert(buttonBit(button));
    }
    postPointerMotion(buttons, modifierFlags(wanted, 0), *point);
    return true;
}

void InputInjectionEngine::movePointerIfNeeded(std::uint64_t flags, DisplayPoint target) {
    std::optional<DisplayPoint> current;
    if (pointerLocation_ && deps_.now() - pointerPostTime_ < pointerTrustInterval) {
        current = pointerLocation_;
    } else {
        current = deps_.poster->currentPointerLocation();
        if (!current) {
            current = pointerLocation_;
        }
    }
    if (current && std::abs(current->x - target.x) < pointerTolerance &&
        std::abs(current->y - target.y) < pointerTolerance) {
        pointerLocation_ = target;
        return;
    }
    MouseButtons buttons;
    for (const MouseButton button : heldButtons_) {
        buttons.insert(buttonBit(button));
    }
    postPointerMotion(buttons, flags, target);
}

void InputInjectionEngine::applyPointerButton(const protocol::PointerButton& button) {
    const auto point = globalPoint(button.displayID, button.location);
    setCapsLock(button.modifiers);
    const KeyModifiers wanted = button.modifiers | stickyModifiers_;
    syncModifierKeys(wanted);
    const std::uint64_t flags = modifierFlags(wanted, 0);

    DisplayPoint location;
    if (point) {
        movePointerIfNeeded(flags, *point);
        location = *point;
    } else {
        location = fallbackPointerLocation();
    }

    const ButtonTypes types = buttonTypes(button.button);
    auto event = deps_.eventSource->createMouseEvent(button.isDown ? types.down : types.up, location,
                                                     protocol::rawValue(button.button));
    if (!event) {
        return;
    }
    const std::int64_t clickState = button.clickCount == 0 ? 1 : button.clickCount;
    event->integerFields[EventField::mouseClickState] = clickState;
    event->doubleFields[EventField::mousePressure] = button.isDown ? 1.0 : 0.0;
    post(std::move(*event), flags);
    pointerLocation_ = location;
    pointerPostTime_ = deps_.now();

    if (button.isDown) {
        lastClickCount_ = clickState;
        if (std::find(heldButtons_.begin(), heldButtons_.end(), button.button) == heldButtons_.end()) {
            heldButtons_.push_back(button.button);
        }
    } else {
        std::erase(heldButtons_, button.button);
    }
}

} // namespace druvel::input
