#pragma once

#include "protocol/ValueHash.h"

#include <concepts>
#include <cstddef>
#include <functional>

namespace druvel::streaming {

// Hash over a record's fields in order; floating-point fields hash by value, so 0.0 and -0.0 hash
// alike (they compare equal).
template <typename T>
std::size_t fieldHash(const T& value) {
    if constexpr (std::floating_point<T>) {
        return protocol::hashDouble(static_cast<double>(value));
    } else {
        return std::hash<T>{}(value);
    }
}

template <typename... Fields>
std::size_t hashStreamingFields(const Fields&... fields) {
    std::size_t seed = 0;
    (protocol::hashCombine(seed, fieldHash(fields)), ...);
    return seed;
}

} // namespace druvel::streaming
