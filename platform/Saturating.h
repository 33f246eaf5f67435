#pragma once

// Integer arithmetic that clamps at the type's bounds instead of wrapping or overflowing, and
// conversions from floating point to integers that never reach an undefined cast.
//
// Deadlines, byte counts and rates are sums and products of values that come partly from peers;
// a sum that wraps would turn "far in the future" into "already due". These helpers are the one
// place where such arithmetic is spelled out.

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace druvel::platform {

// Any integer type except bool.
template <class T>
concept Integer = std::integral<T> && !std::same_as<std::remove_cv_t<T>, bool>;

// a + b, clamped to [min, max] of T.
template <Integer T>
constexpr T saturatingAdd(T a, T b) noexcept {
    T result;
    if (!__builtin_add_overflow(a, b, &result)) {
        return result;
    }
    // Overflow only happens in the direction of b's sign.
    if constexpr (std::is_signed_v<T>) {
        return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
    } else {
        return std::numeric_limits<T>::max();
    }
}

// a - b, clamped to [min, max] of T (for unsigned types: 0 when b > a).
template <Integer T>
constexpr T saturatingSub(T a, T b) noexcept {
    T result;
    if (!__builtin_sub_overflow(a, b, &result)) {
        return result;
    }
    if constexpr (std::is_signed_v<T>) {
        return b < 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
    } else {
        return 0;
    }
}

// a * b, clamped to [min, max] of T.
template <Integer T>
constexpr T saturatingMul(T a, T b) noexcept {
    T result;
    if (!__builtin_mul_overflow(a, b, &result)) {
        return result;
    }
    if constexpr (std::is_signed_v<T>) {
        return (a < 0) != (b < 0) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    } else {
        return std::numeric_limits<T>::max();
    }
}

namespace detail {

// 2^n as a double, exact for every n used here (n <= 64).
constexpr double powerOfTwo(int n) noexcept {
    double result = 1.0;
    for (int i = 0; i < n; ++i) {
        result *= 2.0;
    }
    return result;
}

// The smallest double above every value of T (2^digits) and, for signed T, the lowest value of T
// (-2^digits), both exactly representable.
template <Integer T>
inline constexpr double upperBound = powerOfTwo(std::numeric_limits<T>::digits);

template <Integer T>
inline constexpr double lowerBound =
    std::is_signed_v<T> ? -powerOfTwo(std::numeric_limits<T>::digits) : 0.0;

} // namespace detail

// Converts a double to T without undefined behaviour:
// - NaN gives nanValue (0 unless the caller says otherwise);
// - values at or beyond T's range (infinities included) give T's min or max;
// - everything else is truncated toward zero (2.9 -> 2, -2.9 -> -2; -0.5 -> 0 for unsigned T).
template <Integer T>
constexpr T clampToInteger(double value, T nanValue = 0) noexcept {
    if (value != value) {
        return nanValue;
    }
    if (value >= detail::upperBound<T>) {
        return std::numeric_limits<T>::max();
    }
    if (value <= detail::lowerBound<T>) {
        return std::numeric_limits<T>::min(); // for unsigned T: every value <= 0
    }
    return static_cast<T>(value);
}

// The value as T when it is a whole number inside T's range; empty for NaN, infinities, fractions
// and values out of range. -0.0 gives 0.
template <Integer T>
constexpr std::optional<T> exactInteger(double value) noexcept {
    if (value != value || value >= detail::upperBound<T>) {
        return std::nullopt;
    }
    if (std::is_signed_v<T> ? value < detail::lowerBound<T> : value <= -1.0) {
        return std::nullopt;
    }
    // In range now (for unsigned T possibly in (-1, 0), which truncates to 0), so the cast is
    // defined; a fraction shows up as a difference after the round trip.
    const T truncated = static_cast<T>(value);
    if (static_cast<double>(truncated) != value) {
        return std::nullopt;
    }
    return truncated;
}

} // namespace druvel::platform
