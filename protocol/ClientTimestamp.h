#pragma once

#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::protocol {

// A time on the client's clock, carried as the client sent it and echoed unchanged. Plain unsigned
// order; never wraps.
struct ClientTimestamp {
    std::uint64_t rawValue = 0;

    constexpr auto operator<=>(const ClientTimestamp&) const = default;

    // Binary form: the raw value as a little-endian uint64.
    void encode(WireWriter& writer) const { writer.writeU64(rawValue); }
    static ClientTimestamp decode(WireReader& reader) { return ClientTimestamp{reader.readU64()}; }

    constexpr bool operator==(const ClientTimestamp&) const = default;
};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::ClientTimestamp> {
    std::size_t operator()(const druvel::protocol::ClientTimestamp& value) const noexcept {
        return std::hash<std::uint64_t>{}(value.rawValue);
    }
};
