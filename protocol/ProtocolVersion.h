#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace druvel::protocol {

// The session protocol's version. Peers can talk when their major numbers are equal.
struct ProtocolVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;

    static constexpr ProtocolVersion current() { return ProtocolVersion{1, 4}; }

    constexpr bool isCompatible(const ProtocolVersion& other) const { return major == other.major; }

    // "1.4"
    std::string description() const { return std::to_string(major) + "." + std::to_string(minor); }

    constexpr bool operator==(const ProtocolVersion&) const = default;
    constexpr std::strong_ordering operator<=>(const ProtocolVersion& other) const {
        if (auto c = major <=> other.major; c != 0) {
            return c;
        }
        return minor <=> other.minor;
    }
};

} // namespace druvel::protocol
