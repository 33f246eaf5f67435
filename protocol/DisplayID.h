#pragma once

#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::protocol {

// One display of the host, by the operating system's display identifier. Compared for equality only.
struct DisplayID {
    std::uint32_t rawValue = 0;

    // Binary form: the raw value as a little-endian uint32.
    void encode(WireWriter& writer) const { writer.writeU32(rawValue); }
    static DisplayID decode(WireReader& reader) { return DisplayID{reader.readU32()}; }

    constexpr bool operator==(const DisplayID&) const = default;
};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::DisplayID> {
    std::size_t operator()(const druvel::protocol::DisplayID& value) const noexcept {
        return std::hash<std::uint32_t>{}(value.rawValue);
    }
};
