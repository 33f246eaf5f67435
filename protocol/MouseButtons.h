#pragma once

#include "protocol/OptionSet.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::protocol {

// Buttons held during a pointer motion.
struct MouseButtons : OptionSet<MouseButtons, std::uint8_t> {
    using OptionSet::OptionSet;

    static const MouseButtons left;
    static const MouseButtons right;
    static const MouseButtons middle;
};

inline constexpr MouseButtons MouseButtons::left{0x1};
inline constexpr MouseButtons MouseButtons::right{0x2};
inline constexpr MouseButtons MouseButtons::middle{0x4};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::MouseButtons> {
    std::size_t operator()(const druvel::protocol::MouseButtons& value) const noexcept {
        return std::hash<std::uint8_t>{}(value.rawValue);
    }
};
