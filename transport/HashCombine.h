#pragma once

#include <cstddef>
#include <functional>

namespace druvel::transport {

// Mixes the hash of one more field into a running seed, so that a record's hash covers every field
// in declaration order.
template <typename T>
void hashCombine(std::size_t& seed, const T& value) {
    const std::size_t h = std::hash<T>{}(value);
    seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <typename... Fields>
std::size_t hashFields(const Fields&... fields) {
    std::size_t seed = 0;
    (hashCombine(seed, fields), ...);
    return seed;
}

} // namespace druvel::transport
