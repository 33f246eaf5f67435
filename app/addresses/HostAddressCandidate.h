#pragma once

#include "protocol/HostAddress.h"
#include "protocol/ValueHash.h"

#include <cstddef>
#include <functional>

#include <string>

namespace druvel::addresses {

// One address the host may announce: canonical text, kind, the interface it is on, and family.
struct HostAddressCandidate {
    std::string host;
    protocol::HostAddressKind kind = protocol::HostAddressKind::other;
    std::string interface;
    bool isIPv4 = false;

    bool operator==(const HostAddressCandidate&) const = default;
};

} // namespace druvel::addresses

template <>
struct std::hash<druvel::addresses::HostAddressCandidate> {
    std::size_t operator()(const druvel::addresses::HostAddressCandidate& c) const noexcept {
        std::size_t seed = druvel::protocol::hashText(c.host);
        druvel::protocol::hashCombine(seed, druvel::protocol::rawValue(c.kind));
        druvel::protocol::hashCombine(seed, druvel::protocol::hashText(c.interface));
        druvel::protocol::hashCombine(seed, c.isIPv4 ? 1 : 0);
        return seed;
    }
};
