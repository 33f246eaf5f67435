#pragma once

#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::protocol {

// One video stream of a session (one per video layer). Compared for equality only.
struct StreamID {
    std::uint8_t rawValue = 0;

    // Binary form: the raw value as a little-endian uint8.
    void encode(WireWriter& writer) const { writer.writeU8(rawValue); }
    static StreamID decode(WireReader& reader) { return StreamID{reader.readU8()}; }

    constexpr bool operator==(const StreamID&) const = default;
};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::StreamID> {
    std::size_t operator()(const druvel::protocol::StreamID& value) const noexcept {
        return std::hash<std::uint8_t>{}(value.rawValue);
    }
};
