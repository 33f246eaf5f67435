#pragma once

#include "protocol/ChannelID.h"

#include <cstdint>

namespace druvel::transport {

// One reliable fragment carried by a sent packet: its channel and sequence number. When the packet is
// acknowledged or declared lost, the channel's sender is told about each of its fragments.
struct ReliableRef {
    protocol::ChannelID channel = protocol::ChannelID::control;
    std::uint32_t sequence = 0;

    bool operator==(const ReliableRef&) const = default;
};

} // namespace druvel::transport
