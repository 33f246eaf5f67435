#pragma once

#include "protocol/HostAddress.h"
#include "protocol/StaticPublicKey.h"

#include <vector>

namespace druvel::discovery {

// Per host (by fingerprint), the announced addresses the last endpoint merge remembered, so that the
// next merge can drop what the host no longer announces. No operation fails.
class AnnouncedHostAddressStore {
public:
    virtual ~AnnouncedHostAddressStore() = default;

    // The stored list; empty when none is stored or it cannot be read.
    virtual std::vector<protocol::HostAddress> addresses(const protocol::DeviceFingerprint& fingerprint) const = 0;
    // Stores the list as given; an empty list removes the host's entry.
    virtual void save(const std::vector<protocol::HostAddress>& addresses,
                      const protocol::DeviceFingerprint& fingerprint) = 0;
    virtual void remove(const protocol::DeviceFingerprint& fingerprint) = 0;
};

} // namespace druvel::discovery
