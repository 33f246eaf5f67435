#pragma once

#include "protocol/KeyModifiers.h"

#include <array>
#include <cstdint>

namespace druvel::input {

// Constants and pure functions of the virtual keyboard: the modifier families with their keys and
// flag bits, the extra flags of special keys, and the keys of the keyboard-event template cache.
namespace KeyboardMapping {

// One modifier with its left and right keys and their device-dependent flag bits.
struct ModifierFamily {
    protocol::KeyModifiers modifier;
    std::uint16_t left = 0;
    std::uint16_t right = 0;
    std::uint64_t leftDeviceBit = 0;
    std::uint64_t rightDeviceBit = 0;

    bool operator==(const ModifierFamily&) const = default;
};

// In this order: control, option, shift, command.
inline constexpr std::array<ModifierFamily, 4> families{{
    {protocol::KeyModifiers::control, 0x3B, 0x3E, 0x1, 0x2000},
    {protocol::KeyModifiers::option, 0x3A, 0x3D, 0x20, 0x40},
    {protocol::KeyModifiers::shift, 0x38, 0x3C, 0x2, 0x4},
    {protocol::KeyModifiers::command, 0x37, 0x36, 0x8, 0x10},
}};

inline constexpr std::uint16_t capsLockKey = 0x39;
inline constexpr std::uint16_t functionKey = 0x3F;

// Device-independent flag masks.
inline constexpr std::uint64_t alphaShiftMask = 0x10000;
inline constexpr std::uint64_t shiftMask = 0x20000;
inline constexpr std::uint64_t controlMask = 0x40000;
inline constexpr std::uint64_t alternateMask = 0x80000;
inline constexpr std::uint64_t commandMask = 0x100000;
inline constexpr std::uint64_t numericPadMask = 0x200000;
inline constexpr std::uint64_t secondaryFnMask = 0x800000;
// Set on every posted event: the event is not to be coalesced with its neighbours.
inline constexpr std::uint64_t nonCoalescedMask = 0x100;

// Modifiers of this desktop's own key bindings, which no key of the client's keyboard stands for
// (Super above all). They travel above the client's flag bits, set only by system actions: a chord
// of the user's binding, and the application switcher's held modifier. The poster holds the
// matching keys of the local keymap while an event's flag word names them.
inline constexpr std::uint64_t desktopShiftMask = 1ull << 32;
inline constexpr std::uint64_t desktopControlMask = 1ull << 33;
inline constexpr std::uint64_t desktopAltMask = 1ull << 34;
inline constexpr std::uint64_t desktopSuperMask = 1ull << 35;
inline constexpr std::uint64_t desktopModifierMasks =
    desktopShiftMask | desktopControlMask | desktopAltMask | desktopSuperMask;

// The key code of a flags-changed event that only changes desktop modifiers: no key of the client.
inline constexpr std::uint16_t noKey = 0xFFFF;

inline constexpr std::array<std::uint16_t, 4> arrowKeys{0x7B, 0x7C, 0x7D, 0x7E};
// Help, home, page up, forward delete, end, page down, F1 ... F20.
inline constexpr std::array<std::uint16_t, 26> functionKeys{0x72, 0x73, 0x74, 0x75, 0x77, 0x79, 0x7A, 0x78, 0x63,
                                                            0x76, 0x60, 0x61, 0x62, 0x64, 0x65, 0x6D, 0x67, 0x6F,
                                                            0x69, 0x6B, 0x71, 0x6A, 0x40, 0x4F, 0x50, 0x5A};
// The keypad's decimal point, multiply, plus, clear, divide, enter, minus, equals, digits 0 ... 9.
inline constexpr std::array<std::uint16_t, 18> keypadKeys{0x41, 0x43, 0x45, 0x47, 0x4B, 0x4C, 0x4E, 0x51, 0x52,
                                                          0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5B, 0x5C};

// The device-independent mask of one modifier bit (shift, control, option, command, capsLock,
// function), 0 for any other bit.
std::uint64_t modifierMask(protocol::KeyModifiers modifier);

// True for either key of a family, caps lock and fn.
bool isModifierKey(std::uint16_t keyCode);

// Numeric pad and secondary fn for arrows, secondary fn for function keys, numeric pad for keypad
// keys, 0 otherwise.
std::uint64_t extraFlags(std::uint16_t keyCode);

// The cache key of a keyboard event: key code in bits 0-15, 1 in bit 16 for a key-down, the low
// eight bits of the modifiers without function in bits 17-24.
std::uint32_t templateKey(std::uint16_t keyCode, bool isDown, protocol::KeyModifiers modifiers);

} // namespace KeyboardMapping
} // namespace druvel::input
