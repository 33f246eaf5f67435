#pragma once

#include <cstdint>

namespace druvel::transport {

// A closed range of packet numbers, lowerBound <= upperBound.
struct PacketNumberRange {
    std::uint64_t lowerBound = 0;
    std::uint64_t upperBound = 0;

    constexpr bool contains(std::uint64_t packetNumber) const {
        return packetNumber >= lowerBound && packetNumber <= upperBound;
    }

    bool operator==(const PacketNumberRange&) const = default;
};

} // namespace druvel::transport
