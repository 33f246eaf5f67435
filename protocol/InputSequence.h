#pragma once

#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"
#include "protocol/WrapAround.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::protocol {

// The number the client gives each input event; wraps around at 2^32.
struct InputSequence {
    std::uint32_t rawValue = 0;

    // Wrap-around order: true when this value was reached from `other` by adding fewer than 2^31.
    // Values 2^31 apart are neither newer nor older than each other.
    constexpr bool isNewer(const InputSequence& other) const { return wrapDistance32(rawValue, other.rawValue) > 0; }
    constexpr bool isOlder(const InputSequence& other) const { return wrapDistance32(other.rawValue, rawValue) > 0; }
    // Signed distance from `other`, -2^31 ... 2^31 - 1.
    constexpr std::int64_t distance(const InputSequence& other) const { return wrapDistance32(rawValue, other.rawValue); }
    constexpr InputSequence advanced(std::uint32_t by) const { return InputSequence{static_cast<std::uint32_t>(rawValue + by)}; }
    constexpr InputSequence next() const { return advanced(1); }

    // Binary form: the raw value as a little-endian uint32.
    void encode(WireWriter& writer) const { writer.writeU32(rawValue); }
    static InputSequence decode(WireReader& reader) { return InputSequence{reader.readU32()}; }

    constexpr bool operator==(const InputSequence&) const = default;
};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::InputSequence> {
    std::size_t operator()(const druvel::protocol::InputSequence& value) const noexcept {
        return std::hash<std::uint32_t>{}(value.rawValue);
    }
};
