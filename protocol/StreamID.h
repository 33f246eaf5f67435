#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::protocol {

// One video stream of a session (one per video layer). Compared for equality only.
struct StreamID {
    std::uint8_t rawValue = 0;

    constexpr bool operator==(const StreamID&) const = default;
};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::StreamID> {
    std::size_t operator()(const druvel::protocol::StreamID& value) const noexcept {
        return std::hash<std::uint8_t>{}(value.rawValue);
    }
};
