#pragma once

#include "transport/PacketKind.h"

#include <cstdint>

namespace druvel::transport {

// The clear-text header of a data datagram (16 bytes on the wire), also its associated data.
struct PacketHeader {
    PacketKind kind = PacketKind::data;
    std::uint32_t receiverIndex = 0;
    std::uint64_t packetNumber = 0;

    bool operator==(const PacketHeader&) const = default;
};

} // namespace druvel::transport
