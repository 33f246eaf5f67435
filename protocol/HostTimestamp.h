#pragma once

#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::protocol {

// A reading of the host's monotonic clock, in microseconds. Plain unsigned order; never wraps.
struct HostTimestamp {
    std::uint64_t rawValue = 0;

    constexpr auto operator<=>(const HostTimestamp&) const = default;

    // Binary form: the raw value as a little-endian uint64.
    void encode(WireWriter& writer) const { writer.writeU64(rawValue); }
    static HostTimestamp decode(WireReader& reader) { return HostTimestamp{reader.readU64()}; }

    constexpr bool operator==(const HostTimestamp&) const = default;
};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::HostTimestamp> {
    std::size_t operator()(const druvel::protocol::HostTimestamp& value) const noexcept {
        return std::hash<std::uint64_t>{}(value.rawValue);
    }
};
