#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::protocol {

// A time on the client's clock, carried as the client sent it and echoed unchanged. Plain unsigned
// order; never wraps.
struct ClientTimestamp {
    std::uint64_t rawValue = 0;

    constexpr auto operator<=>(const ClientTimestamp&) const = default;

    constexpr bool operator==(const ClientTimestamp&) const = default;
};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::ClientTimestamp> {
    std::size_t operator()(const druvel::protocol::ClientTimestamp& value) const noexcept {
        return std::hash<std::uint64_t>{}(value.rawValue);
    }
};
