#pragma once

// Saturating arithmetic for the transport's rate and loss bookkeeping: sums of times and conversions
// of computed floating-point values to integers must clamp, never wrap or reach an undefined cast.

#include <cmath>
#include <cstdint>
#include <limits>

namespace druvel::transport::saturation {

inline std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

inline std::uint64_t multiply(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

// Truncates toward zero; NaN and anything below zero give 0, anything at or above 2^64 gives 2^64-1.
inline std::uint64_t toUInt64(double value) {
    if (!(value > 0)) {
        return 0;
    }
    constexpr double twoTo64 = 18446744073709551616.0;
    if (value >= twoTo64) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(value);
}

} // namespace druvel::transport::saturation
