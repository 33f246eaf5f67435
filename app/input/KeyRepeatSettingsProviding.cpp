#include "app/input/KeyRepeatSettingsProviding.h"

#include <cmath>
#include <utility>

namespace druvel::input {
namespace {

// One preference converted to nanoseconds: `fallback` when missing or not a number; absent
// (meaning: no repeat) when invalid or too long; else the truncated value.
struct Converted {
    bool disables = false;
    std::uint64_t nanoseconds = 0;
};

Converted convert(const PreferenceValue& value, std::uint64_t fallback) {
    const double* number = std::get_if<double>(&value);
    if (number == nullptr) {
        return {false, fallback};
    }
    if (!std::isfinite(*number) || !(*number > 0)) {
        return {true, 0};
    }
    const double d = *number * UserKeyRepeatSettings::preferenceUnit;
    if (d >= UserKeyRepeatSettings::longestDelay) {
        return {true, 0};
    }
    return {false, static_cast<std::uint64_t>(d)};
}

} // namespace

UserKeyRepeatSettings::UserKeyRepeatSettings(PreferenceReader read) : read_(std::move(read)) {}

std::optional<KeyRepeatTiming> UserKeyRepeatSettings::repeatTiming() {
    return timing(read_("InitialKeyRepeat"), read_("KeyRepeat"));
}

std::optional<KeyRepeatTiming> UserKeyRepeatSettings::timing(const PreferenceValue& initialKeyRepeat,
                                                             const PreferenceValue& keyRepeat) {
    const Converted initial = convert(initialKeyRepeat, defaultInitialDelay);
    if (initial.disables) {
        return std::nullopt;
    }
    const Converted interval = convert(keyRepeat, defaultInterval);
    if (interval.disables) {
        return std::nullopt;
    }
    return KeyRepeatTiming{initial.nanoseconds, interval.nanoseconds < minimumInterval ? minimumInterval
                                                                                        : interval.nanoseconds};
}

} // namespace druvel::input
