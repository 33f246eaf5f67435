#pragma once

#include "protocol/ValueHash.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace druvel::addresses {

// One address of one interface, as the system prints it (IPv6 link-local addresses carry their
// zone, as in fe80::1%eth0).
struct HostAddressInterfaceEntry {
    std::string interface;
    std::string address;

    bool operator==(const HostAddressInterfaceEntry&) const = default;
};

// The machine's interface addresses, in the system's order.
class HostAddressInterfaceListing {
public:
    virtual ~HostAddressInterfaceListing() = default;
    virtual std::vector<HostAddressInterfaceEntry> listInterfaceAddresses() = 0;
};

// Reverse name lookup of one address; blocks.
class HostAddressReverseResolving {
public:
    virtual ~HostAddressReverseResolving() = default;
    virtual std::optional<std::string> reverseLookup(const std::string& address) = 0;
};

} // namespace druvel::addresses

template <>
struct std::hash<druvel::addresses::HostAddressInterfaceEntry> {
    std::size_t operator()(const druvel::addresses::HostAddressInterfaceEntry& e) const noexcept {
        std::size_t seed = druvel::protocol::hashText(e.interface);
        druvel::protocol::hashCombine(seed, druvel::protocol::hashText(e.address));
        return seed;
    }
};
