#pragma once

#include "protocol/MessageHash.h"

#include <cstdint>
#include <optional>

namespace druvel::protocol {

class WireWriter;
class WireReader;

// The client's glass-to-glass latency figures over one window (type 0x0601). Times are microseconds.
//
// The two optional figures at the end carry no presence flag: each is always written as four bytes
// with 0xFFFFFFFF standing for "absent", and older peers may leave them off the end of the message.
// A present value of 0xFFFFFFFF therefore arrives as absent.
struct LatencyReport {
    std::uint32_t windowMicroseconds = 0;
    std::uint32_t glassToGlassP50 = 0;
    std::uint32_t glassToGlassP95 = 0;
    std::uint32_t networkP50 = 0;
    std::uint32_t decodeP50 = 0;
    float presentedFPS = 0;
    std::uint16_t droppedFrames = 0;
    std::optional<std::uint32_t> encodeP50;
    std::optional<std::uint32_t> clockUncertainty;

    // The four-byte value that stands for an absent optional figure.
    static constexpr std::uint32_t absentSentinel = 0xFFFFFFFF;

    void encode(WireWriter& writer) const;
    static LatencyReport decode(WireReader& reader);

    bool operator==(const LatencyReport&) const = default;
};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::LatencyReport> {
    std::size_t operator()(const druvel::protocol::LatencyReport& m) const noexcept {
        return druvel::protocol::FieldHasher{}
            .add(m.windowMicroseconds)
            .add(m.glassToGlassP50)
            .add(m.glassToGlassP95)
            .add(m.networkP50)
            .add(m.decodeP50)
            .add(m.presentedFPS)
            .add(m.droppedFrames)
            .add(m.encodeP50)
            .add(m.clockUncertainty)
            .value();
    }
};
