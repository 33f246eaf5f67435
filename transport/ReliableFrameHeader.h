#pragma once

#include "protocol/ChannelID.h"
#include "transport/ReliableFrameFlags.h"

#include <cstdint>

namespace druvel::transport {

// The fields of a reliable frame before its payload. On encoding, the length written is the payload's
// actual size, not `length`.
struct ReliableFrameHeader {
    protocol::ChannelID channel = protocol::ChannelID::control;
    std::uint32_t sequence = 0;
    ReliableFrameFlags flags;
    std::uint16_t length = 0;

    bool operator==(const ReliableFrameHeader&) const = default;
};

} // namespace druvel::transport
