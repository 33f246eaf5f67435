#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace druvel::input {

// One key binding of this desktop: a key named by its X keysym, pressed while the desktop modifiers
// (KeyboardMapping::desktop*Mask bits) are held. The key is found in the local keymap by its
// symbol, not by a place on the client's keyboard.
struct DesktopChord {
    std::uint32_t keysym = 0;
    std::uint64_t modifiers = 0;

    bool operator==(const DesktopChord&) const = default;

    // A GTK accelerator as the desktop's key-binding settings store it ("<Super>d",
    // "<Primary><Alt>Left"): modifiers in angle brackets, in any case (Control also as Ctrl, Ctl or
    // Primary; Alt also as Mod1; Shift also as Shft; Super), then a keysym name, taken in lower
    // case as the toolkit does. Absent when nothing can be pressed: an empty text, "disabled", an
    // unknown key name, no key at all, or a modifier with no fixed key here (Hyper, Meta, Mod2 to
    // Mod5, Release).
    static std::optional<DesktopChord> parseAccelerator(std::string_view accelerator);
};

// The keysym of Tab, tapped by the application switcher.
inline constexpr std::uint32_t tabKeysym = 0xFF09;

} // namespace druvel::input
