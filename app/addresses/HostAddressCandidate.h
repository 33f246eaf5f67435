#pragma once

#include "protocol/HostAddress.h"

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
