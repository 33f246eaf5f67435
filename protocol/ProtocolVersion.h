#pragma once

#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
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

    // Binary form, 4 bytes: major and minor as little-endian uint16 (1.4 is 01 00 04 00).
    void encode(WireWriter& writer) const {
        writer.writeU16(major);
        writer.writeU16(minor);
    }
    static ProtocolVersion decode(WireReader& reader) {
        const std::uint16_t majorNumber = reader.readU16();
        const std::uint16_t minorNumber = reader.readU16();
        return ProtocolVersion{majorNumber, minorNumber};
    }

    constexpr bool operator==(const ProtocolVersion&) const = default;
    constexpr std::strong_ordering operator<=>(const ProtocolVersion& other) const {
        if (auto c = major <=> other.major; c != 0) {
            return c;
        }
        return minor <=> other.minor;
    }
};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::ProtocolVersion> {
    // Major, then minor.
    std::size_t operator()(const druvel::protocol::ProtocolVersion& version) const noexcept {
        return std::hash<std::uint32_t>{}((std::uint32_t{version.major} << 16) | version.minor);
    }
};
