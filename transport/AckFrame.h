#pragma once

#include "transport/PacketNumberRange.h"

#include <cstdint>
#include <vector>

namespace druvel::transport {

// An acknowledgement: the largest packet number received, how long after its arrival the frame was
// built, and the received ranges, newest first (the first one ends at largestAcknowledged).
struct AckFrame {
    std::uint64_t largestAcknowledged = 0;
    std::uint32_t ackDelayMicroseconds = 0;
    std::vector<PacketNumberRange> ranges;

    bool operator==(const AckFrame&) const = default;
};

} // namespace druvel::transport
