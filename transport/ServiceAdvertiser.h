#pragma once

#include "protocol/BonjourAdvertisement.h"

#include <cstdint>

namespace druvel::transport {

// Publishes the host's DNS-SD service ("_druvel._udp") on the local network. One service at a time:
// publishing again with the same name replaces the TXT record, with another name replaces the
// service. A name taken by another host on the network is replaced by an alternative by the
// advertiser itself. A missing daemon is logged, never fatal: the host stays reachable by address.
class ServiceAdvertiser {
public:
    virtual ~ServiceAdvertiser() = default;

    virtual void publish(const protocol::BonjourAdvertisement& advertisement, std::uint16_t port) = 0;
    virtual void withdraw() = 0;
};

} // namespace druvel::transport
