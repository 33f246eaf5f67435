#pragma once

#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"
#include "protocol/WrapAround.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::protocol {

// Generation of a stream's encoder configuration, incremented by the producer at each
// reconfiguration; wraps around at 2^16.
struct ConfigurationID {
    std::uint16_t rawValue = 0;

    // Wrap-around order: true when this value was reached from `other` by adding fewer than 2^15.
    // Values 32,768 apart are neither newer nor older than each other.
    constexpr bool isNewer(const ConfigurationID& other) const { return wrapDistance16(rawValue, other.rawValue) > 0; }
    constexpr bool isOlder(const ConfigurationID& other) const { return wrapDistance16(other.rawValue, rawValue) > 0; }
    // Signed distance from `other`, -32,768 ... 32,767.
    constexpr std::int64_t distance(const ConfigurationID& other) const { return wrapDistance16(rawValue, other.rawValue); }

    // Binary form: the raw value as a little-endian uint16.
    void encode(WireWriter& writer) const { writer.writeU16(rawValue); }
    static ConfigurationID decode(WireReader& reader) { return ConfigurationID{reader.readU16()}; }

    constexpr bool operator==(const ConfigurationID&) const = default;
};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::ConfigurationID> {
    std::size_t operator()(const druvel::protocol::ConfigurationID& value) const noexcept {
        return std::hash<std::uint16_t>{}(value.rawValue);
    }
};
