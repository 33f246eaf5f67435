#include "app/input/DesktopChord.h"

#include "app/input/KeyboardMapping.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace druvel::input {

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The desktop modifier of a name in angle brackets; 0 for one that cannot be pressed here, absent
// for an unknown name.
std::optional<std::uint64_t> modifierNamed(std::string_view name) {
    namespace km = KeyboardMapping;
    const std::string n = lowered(name);
    if (n == "shift" || n == "shft") {
        return km::desktopShiftMask;
    }
    if (n == "control" || n == "ctrl" || n == "ctl" || n == "primary") {
        return km::desktopControlMask;
    }
    if (n == "alt" || n == "mod1") {
        return km::desktopAltMask;
    }
    if (n == "super") {
        return km::desktopSuperMask;
    }
    if (n == "hyper" || n == "meta" || n == "release" || n == "mod2" || n == "mod3" || n == "mod4" || n == "mod5") {
        return 0;
    }
    return std::nullopt;
}

} // namespace

std::optional<DesktopChord> DesktopChord::parseAccelerator(std::string_view accelerator) {
    DesktopChord chord;
    while (!accelerator.empty() && accelerator.front() == '<') {
        const auto close = accelerator.find('>');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        const auto modifier = modifierNamed(accelerator.substr(1, close - 1));
        if (!modifier || *modifier == 0) {
            return std::nullopt;
        }
        chord.modifiers |= *modifier;
        accelerator.remove_prefix(close + 1);
    }
    if (accelerator.empty()) {
        return std::nullopt;
    }
    const std::string name(accelerator);
    xkb_keysym_t keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
    if (keysym == XKB_KEY_NoSymbol) {
        keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
    }
    if (keysym == XKB_KEY_NoSymbol) {
        return std::nullopt;
    }
    chord.keysym = xkb_keysym_to_lower(keysym);
    return chord;
}

} // namespace druvel::input
