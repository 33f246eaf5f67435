#pragma once

// Wrap-around ("serial number") order for counters that are allowed to overflow: frame numbers and
// input sequences (32-bit) and configuration ids (16-bit).
//
// The difference d = (x - y) mod 2^N is read as a signed N-bit number s. x is newer than y when
// s > 0 and older when the same reading with x and y swapped is > 0. Two values exactly 2^(N-1)
// apart read as -2^(N-1) both ways, so neither is newer nor older than the other. Equal values are
// neither. Every other pair of distinct values is ordered one way: the newer one is reached from the
// other by adding fewer than 2^(N-1).

#include <concepts>
#include <cstdint>
#include <limits>

namespace druvel::platform {

template <class T>
concept SerialCounter = std::same_as<T, std::uint16_t> || std::same_as<T, std::uint32_t>;

// s, the signed reading of (x - y) mod 2^N, widened to 64 bits. For 32-bit counters it lies in
// [-2^31, 2^31 - 1]; for 16-bit counters in [-32768, 32767].
template <SerialCounter T>
constexpr std::int64_t serialDistance(T x, T y) noexcept {
    constexpr std::int64_t modulus = std::int64_t{1} << std::numeric_limits<T>::digits;
    const T d = static_cast<T>(x - y); // unsigned, so this is the difference mod 2^N
    const auto wide = static_cast<std::int64_t>(d);
    return wide >= modulus / 2 ? wide - modulus : wide;
}

template <SerialCounter T>
constexpr bool serialIsNewer(T x, T y) noexcept {
    return serialDistance(x, y) > 0;
}

template <SerialCounter T>
constexpr bool serialIsOlder(T x, T y) noexcept {
    return serialDistance(y, x) > 0;
}

// (x + n) mod 2^N.
template <SerialCounter T>
constexpr T serialAdvanced(T x, T n) noexcept {
    return static_cast<T>(x + n);
}

// (x + 1) mod 2^N: the successor of the largest value is 0.
template <SerialCounter T>
constexpr T serialNext(T x) noexcept {
    return static_cast<T>(x + 1u);
}

} // namespace druvel::platform
