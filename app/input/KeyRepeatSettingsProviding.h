#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace druvel::input {

// How the host repeats a held key: the delay before the first repeat and the interval between the
// following ones, in nanoseconds.
struct KeyRepeatTiming {
    std::uint64_t initialDelay = 0;
    std::uint64_t interval = 0;

    bool operator==(const KeyRepeatTiming&) const = default;
};

// The user's key-repeat settings, read anew at every key press.
class KeyRepeatSettingsProviding {
public:
    virtual ~KeyRepeatSettingsProviding() = default;

    // Absent: the host does not repeat keys.
    virtual std::optional<KeyRepeatTiming> repeatTiming() = 0;
};

// A stored preference value: missing, a number, or anything else (text, a list, ...).
struct PreferenceMissing {
    bool operator==(const PreferenceMissing&) const = default;
};
struct PreferenceOther {
    std::string description;
    bool operator==(const PreferenceOther&) const = default;
};
using PreferenceValue = std::variant<PreferenceMissing, double, PreferenceOther>;

// Key repeat from the user's "InitialKeyRepeat" and "KeyRepeat" preferences, both in units of
// 15 ms. A missing or non-numeric value gives the default (500 ms, 83,333,333 ns); a value that is
// not finite, not positive, or amounts to 10 s or more switches repeating off; the interval is at
// least 15 ms.
class UserKeyRepeatSettings final : public KeyRepeatSettingsProviding {
public:
    using PreferenceReader = std::function<PreferenceValue(std::string_view key)>;

    static constexpr std::uint64_t defaultInitialDelay = 500'000'000;
    static constexpr std::uint64_t defaultInterval = 83'333'333;
    static constexpr std::uint64_t minimumInterval = 15'000'000;
    static constexpr double preferenceUnit = 15'000'000.0;   // nanoseconds per preference unit
    static constexpr double longestDelay = 10'000'000'000.0; // at or above this: no repeat

    explicit UserKeyRepeatSettings(PreferenceReader read);

    std::optional<KeyRepeatTiming> repeatTiming() override;

    // The timing the two preference values give.
    static std::optional<KeyRepeatTiming> timing(const PreferenceValue& initialKeyRepeat,
                                                 const PreferenceValue& keyRepeat);

private:
    PreferenceReader read_;
};

// Key repeat on X11: the X server already repeats a key held through XTest, at the user's own rate,
// and offers no way to switch that off for injected keys only. The host therefore never adds
// presses of its own: repeating is always off here.
class XServerKeyRepeatSettings final : public KeyRepeatSettingsProviding {
public:
    std::optional<KeyRepeatTiming> repeatTiming() override { return std::nullopt; }
};

} // namespace druvel::input
