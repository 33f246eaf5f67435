#pragma once

#include <cstdint>

namespace druvel::protocol {

// Serial-number arithmetic for counters that are allowed to overflow. The distance of x from y is
// (x - y) modulo 2^N read as a signed N-bit number: positive when x was reached from y by adding
// fewer than 2^(N-1). Values exactly half the range apart read as the most negative distance both
// ways, so neither is newer than the other.

constexpr std::int32_t wrapDistance32(std::uint32_t x, std::uint32_t y) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(x - y));
}

constexpr std::int16_t wrapDistance16(std::uint16_t x, std::uint16_t y) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(x - y));
}

constexpr bool isWrapNewer32(std::uint32_t x, std::uint32_t y) { return wrapDistance32(x, y) > 0; }
constexpr bool isWrapNewer16(std::uint16_t x, std::uint16_t y) { return wrapDistance16(x, y) > 0; }

} // namespace druvel::protocol
