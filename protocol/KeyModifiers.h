#pragma once

#include "protocol/OptionSet.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::protocol {

// Modifier keys held during an input event.
struct KeyModifiers : OptionSet<KeyModifiers, std::uint16_t> {
    using OptionSet::OptionSet;

    static const KeyModifiers shift;
    static const KeyModifiers control;
    static const KeyModifiers option;
    static const KeyModifiers command;
    static const KeyModifiers capsLock;
    static const KeyModifiers function;
};

inline constexpr KeyModifiers KeyModifiers::shift{0x1};
inline constexpr KeyModifiers KeyModifiers::control{0x2};
inline constexpr KeyModifiers KeyModifiers::option{0x4};
inline constexpr KeyModifiers KeyModifiers::command{0x8};
inline constexpr KeyModifiers KeyModifiers::capsLock{0x10};
inline constexpr KeyModifiers KeyModifiers::function{0x20};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::KeyModifiers> {
    std::size_t operator()(const druvel::protocol::KeyModifiers& value) const noexcept {
        return std::hash<std::uint16_t>{}(value.rawValue);
    }
};
