#include "app/input/SymbolicHotKeyProviding.h"

#include "platform/Saturating.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <utility>

namespace druvel::input {

using protocol::KeyModifiers;

namespace {

// The unsigned 64-bit value of a stored number, as the preference system reads it: negative
// integers wrap, fractions are cut off.
std::uint64_t unsignedValue(const nlohmann::json& number) {
    if (number.is_boolean()) {
        return number.get<bool>() ? 1 : 0;
    }
    if (number.is_number_unsigned()) {
        return number.get<std::uint64_t>();
    }
    if (number.is_number_integer()) {
        return static_cast<std::uint64_t>(number.get<std::int64_t>());
    }
    const double value = std::trunc(number.get<double>());
    if (value < 0) {
        return static_cast<std::uint64_t>(platform::clampToInteger<std::int64_t>(value));
    }
    return platform::clampToInteger<std::uint64_t>(value, UINT64_MAX);
}

bool isNumber(const nlohmann::json& value) { return value.is_number() || value.is_boolean(); }

bool truthy(const nlohmann::json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_number_float()) {
        return value.get<double>() != 0;
    }
    return value.is_number() && unsignedValue(value) != 0;
}

KeyModifiers modifiersOfFlags(std::uint32_t flags) {
    struct Bit {
        std::uint32_t mask;
        KeyModifiers modifier;
    };
    static constexpr Bit bits[]{{0x10000, KeyModifiers::capsLock}, {0x20000, KeyModifiers::shift},
                                {0x40000, KeyModifiers::control},  {0x80000, KeyModifiers::option},
                                {0x100000, KeyModifiers::command}, {0x800000, KeyModifiers::function}};
    KeyModifiers modifiers;
    for (const Bit& bit : bits) {
        if ((flags & bit.mask) != 0) {
            modifiers.insert(bit.modifier);
        }
    }
    return modifiers;
}

} // namespace

UserSymbolicHotKeys::UserSymbolicHotKeys() : read_([] { return nlohmann::json(); }) {}

UserSymbolicHotKeys::UserSymbolicHotKeys(PreferenceReader read) : read_(std::move(read)) {}

SymbolicHotKey UserSymbolicHotKeys::hotKey(int id) { return parse(read_(), id); }

SymbolicHotKey UserSymbolicHotKeys::parse(const nlohmann::json& symbolicHotKeys, int id) {
    if (!symbolicHotKeys.is_object()) {
        return SymbolicHotKeyAbsent{};
    }
    const auto entry = symbolicHotKeys.find(std::to_string(id));
    if (entry == symbolicHotKeys.end() || !entry->is_object()) {
        return SymbolicHotKeyAbsent{};
    }
    const auto enabled = entry->find("enabled");
    if (enabled == entry->end() || !truthy(*enabled)) {
        return SymbolicHotKeyDisabled{};
    }
    const auto value = entry->find("value");
    if (value == entry->end() || !value->is_object()) {
        return SymbolicHotKeyAbsent{};
    }
    const auto parameters = value->find("parameters");
    if (parameters == value->end() || !parameters->is_array() || parameters->size() < 3) {
        return SymbolicHotKeyAbsent{};
    }
    for (const auto& parameter : *parameters) {
        if (!isNumber(parameter)) {
            return SymbolicHotKeyAbsent{};
        }
    }
    const std::uint64_t keyCode = unsignedValue((*parameters)[1]);
    if (keyCode > largestKeyCode) {
        return SymbolicHotKeyDisabled{};
    }
    const auto flags = static_cast<std::uint32_t>(unsignedValue((*parameters)[2]) & 0xFFFF'FFFFu);
    return SymbolicHotKeyEnabled{static_cast<std::uint16_t>(keyCode), modifiersOfFlags(flags)};
}

} // namespace druvel::input
