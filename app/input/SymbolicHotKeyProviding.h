#pragma once

// The user's keyboard shortcuts of the system features (Mission Control, spaces, Spotlight, ...),
// by their symbolic hot-key number: 32 Mission Control, 33 application windows, 36 show desktop,
// 64 Spotlight, 79 and 81 move a space left and right, 160 the application launcher.

#include "protocol/KeyModifiers.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <variant>

namespace druvel::input {

// No shortcut is recorded for the feature (the system default applies).
struct SymbolicHotKeyAbsent {
    bool operator==(const SymbolicHotKeyAbsent&) const = default;
};
// The user switched the shortcut off.
struct SymbolicHotKeyDisabled {
    bool operator==(const SymbolicHotKeyDisabled&) const = default;
};
// The shortcut is on: this key with these modifiers.
struct SymbolicHotKeyEnabled {
    std::uint16_t keyCode = 0;
    protocol::KeyModifiers modifiers;
    bool operator==(const SymbolicHotKeyEnabled&) const = default;
};
using SymbolicHotKey = std::variant<SymbolicHotKeyAbsent, SymbolicHotKeyDisabled, SymbolicHotKeyEnabled>;

class SymbolicHotKeyProviding {
public:
    virtual ~SymbolicHotKeyProviding() = default;

    virtual SymbolicHotKey hotKey(int id) = 0;
};

// Reads the shortcuts from the user's symbolic hot-key preference ("AppleSymbolicHotKeys" of
// "com.apple.symbolichotkeys"): a dictionary from the number in decimal digits to an entry
// {"enabled": bool, "value": {"parameters": [character, key code, modifier flags]}}. The preference
// comes from a reader as a JSON value (null when it is missing), read anew at every call.
//
// This system keeps no such preference: the default reader finds nothing, so every shortcut reads
// as absent and the system actions press their default chords.
class UserSymbolicHotKeys final : public SymbolicHotKeyProviding {
public:
    using PreferenceReader = std::function<nlohmann::json()>;

    // Key codes above this mean "no key": the shortcut counts as switched off.
    static constexpr std::uint64_t largestKeyCode = 0xFFFE;

    UserSymbolicHotKeys();
    explicit UserSymbolicHotKeys(PreferenceReader read);

    SymbolicHotKey hotKey(int id) override;

    // The shortcut `id` in the preference value `symbolicHotKeys`.
    static SymbolicHotKey parse(const nlohmann::json& symbolicHotKeys, int id);

private:
    PreferenceReader read_;
};

} // namespace druvel::input
