#pragma once

#include "app/addresses/HostAddressInterfaceListing.h"

namespace druvel::addresses {

// The interface addresses getifaddrs reports: up, running, not loopback, IPv4 or IPv6, printed
// numerically (IPv6 link-local addresses with their zone).
class SystemInterfaceAddressListing final : public HostAddressInterfaceListing {
public:
    std::vector<HostAddressInterfaceEntry> listInterfaceAddresses() override;
};

// Reverse lookup of an IPv4 address through the system's name services (nsswitch); only a name
// answer counts, never the numeric form.
class GetnameinfoReverseResolver final : public HostAddressReverseResolving {
public:
    std::optional<std::string> reverseLookup(const std::string& address) override;
};

} // namespace druvel::addresses
