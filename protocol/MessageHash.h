#pragma once

#include "platform/Bytes.h"
#include "protocol/ValueHash.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace druvel::protocol {

// Hash helpers for the fields of session message records, consistent with their equality.

inline std::size_t hashBytes(const Bytes& bytes) noexcept {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Folds every listed value into one hash, in order. Doubles and floats hash by numeric value so that
// 0.0 and -0.0 hash alike, as they compare equal.
class FieldHasher {
public:
    template <class T>
    FieldHasher& add(const T& value) noexcept {
        hashCombine(seed_, hashOf(value));
        return *this;
    }

    std::size_t value() const noexcept { return seed_; }

private:
    static std::size_t hashOf(double value) noexcept { return hashDouble(value); }
    static std::size_t hashOf(float value) noexcept { return hashDouble(static_cast<double>(value)); }
    static std::size_t hashOf(const Bytes& value) noexcept { return hashBytes(value); }

    template <class T>
    static std::size_t hashOf(const std::optional<T>& value) noexcept {
        // Absent and present hash apart even when the present value hashes to 0.
        if (!value) {
            return 0x51ED270B2C4F3A17ULL;
        }
        std::size_t seed = 1;
        hashCombine(seed, hashOf(*value));
        return seed;
    }

    template <class T>
    static std::size_t hashOf(const std::vector<T>& values) noexcept {
        std::size_t seed = std::hash<std::size_t>{}(values.size());
        for (const auto& element : values) {
            hashCombine(seed, hashOf(element));
        }
        return seed;
    }

    template <class T>
    static std::size_t hashOf(const T& value) noexcept {
        return std::hash<T>{}(value);
    }

    std::size_t seed_ = 0;
};

} // namespace druvel::protocol
