#include "app/input/KeyboardMapping.h"

#include <algorithm>

namespace druvel::input::KeyboardMapping {

using protocol::KeyModifiers;

std::uint64_t modifierMask(KeyModifiers modifier) {
    switch (modifier.rawValue) {
    case 0x1: return shiftMask;
    case 0x2: return controlMask;
    case 0x4: return alternateMask;
    case 0x8: return commandMask;
    case 0x10: return alphaShiftMask;
    case 0x20: return secondaryFnMask;
    default: return 0;
    }
}

bool isModifierKey(std::uint16_t keyCode) {
    if (keyCode == capsLockKey || keyCode == functionKey) {
        return true;
    }
    return std::any_of(families.begin(), families.end(),
                       [keyCode](const ModifierFamily& f) { return f.left == keyCode || f.right == keyCode; });
}

std::uint64_t extraFlags(std::uint16_t keyCode) {
    const auto in = [keyCode](const auto& keys) { return std::find(keys.begin(), keys.end(), keyCode) != keys.end(); };
    if (in(arrowKeys)) {
        return numericPadMask | secondaryFnMask;
    }
    if (in(functionKeys)) {
        return secondaryFnMask;
    }
    if (in(keypadKeys)) {
        return numericPadMask;
    }
    return 0;
}

std::uint32_t templateKey(std::uint16_t keyCode, bool isDown, KeyModifiers modifiers) {
    const std::uint32_t modifierBits = modifiers.rawValue & 0xFFu & ~std::uint32_t{KeyModifiers::function.rawValue};
    return std::uint32_t{keyCode} | (isDown ? 1u << 16 : 0u) | (modifierBits << 17);
}

} // namespace druvel::input::KeyboardMapping
