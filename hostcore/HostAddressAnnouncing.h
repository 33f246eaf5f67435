#pragma once

#include "protocol/HostAddress.h"

#include <cstdint>
#include <vector>

namespace druvel::hostcore {

// This host's reachable addresses, as HelloAck carries them.
class HostAddressAnnouncing {
public:
    virtual ~HostAddressAnnouncing() = default;

    // The addresses for a HelloAck (at most 16); may list the interfaces again and always queues a
    // refresh. Callable from any thread.
    virtual std::vector<protocol::HostAddress> announce(std::uint16_t port) = 0;
    // The same list from what is known now, without listing or refreshing.
    virtual std::vector<protocol::HostAddress> currentAddresses(std::uint16_t port) = 0;
};

} // namespace druvel::hostcore
