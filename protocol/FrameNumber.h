#pragma once

#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"
#include "protocol/WrapAround.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::protocol {

// The number of a video frame within its stream; wraps around at 2^32.
struct FrameNumber {
    std::uint32_t rawValue = 0;

    // Wrap-around order: true when this value was reached from `other` by adding fewer than 2^31.
    // Values 2^31 apart are neither newer nor older than each other.
    constexpr bool isNewer(const FrameNumber& other) const { return wrapDistance32(rawValue, other.rawValue) > 0; }
    constexpr bool isOlder(const FrameNumber& other) const { return wrapDistance32(other.rawValue, rawValue) > 0; }
    // Signed distance from `other`, -2^31 ... 2^31 - 1.
    constexpr std::int64_t distance(const FrameNumber& other) const { return wrapDistance32(rawValue, other.rawValue); }
    constexpr FrameNumber advanced(std::uint32_t by) const { return FrameNumber{static_cast<std::uint32_t>(rawValue + by)}; }
    constexpr FrameNumber next() const { return advanced(1); }

    // Binary form: the raw value as a little-endian uint32.
    void encode(WireWriter& writer) const { writer.writeU32(rawValue); }
    static FrameNumber decode(WireReader& reader) { return FrameNumber{reader.readU32()}; }

    constexpr bool operator==(const FrameNumber&) const = default;
};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::FrameNumber> {
    std::size_t operator()(const druvel::protocol::FrameNumber& value) const noexcept {
        return std::hash<std::uint32_t>{}(value.rawValue);
    }
};
