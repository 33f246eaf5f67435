#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace druvel::protocol {

// Folds one more hash into a running seed (order-sensitive).
constexpr void hashCombine(std::size_t& seed, std::size_t value) noexcept {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Hash of a floating-point number consistent with its numeric equality: 0.0 and -0.0 hash alike.
inline std::size_t hashDouble(double value) noexcept {
    return std::hash<double>{}(value == 0.0 ? 0.0 : value);
}

inline std::size_t hashText(std::string_view text) noexcept { return std::hash<std::string_view>{}(text); }

} // namespace druvel::protocol
