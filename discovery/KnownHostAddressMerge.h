#pragma once

#include "protocol/HostAddress.h"
#include "protocol/HostEndpoint.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace druvel::discovery {

// Folds the addresses a host announced in its hello reply into the endpoint list of its known-host
// record, and says which of the resulting endpoints came only from the announcement. Remembering that
// (AnnouncedHostAddressStore) lets the next merge drop an endpoint the host announced before and no
// longer does, while endpoints the client learned another way stay.
//
// Endpoints are compared by an identity key: for a host and port the canonical host, U+001F and the
// decimal port; for a service "bonjour", U+001F, the name as is, U+001F, the type in lower case,
// U+001F, the normalised domain. Known endpoints keep their order and come first, announced-only
// ones follow in the host's order, at most maximumEndpoints in all. Stateless; never fails.
namespace KnownHostAddressMerge {

inline constexpr std::size_t maximumAnnouncedAddresses = 16;
inline constexpr std::size_t maximumEndpoints = 24;

struct AddressMergeResult {
    std::vector<protocol::HostEndpoint> endpoints;
    // The announced addresses to remember for the next merge of this host.
    std::vector<protocol::HostAddress> announcedAddresses;

    bool operator==(const AddressMergeResult&) const = default;
};

struct EndpointMergeResult {
    std::vector<protocol::HostEndpoint> endpoints;
    // The announced endpoints to remember for the next merge of this host.
    std::vector<protocol::HostEndpoint> announcedEndpoints;

    bool operator==(const EndpointMergeResult&) const = default;
};

AddressMergeResult merge(const std::vector<protocol::HostEndpoint>& knownEndpoints,
                         const std::vector<protocol::HostAddress>& announcedAddresses,
                         const std::vector<protocol::HostAddress>& previouslyAnnouncedAddresses);

EndpointMergeResult mergeEndpoints(const std::vector<protocol::HostEndpoint>& knownEndpoints,
                                   const std::vector<protocol::HostAddress>& announcedAddresses,
                                   const std::vector<protocol::HostEndpoint>& previouslyAnnouncedEndpoints);

// In order: port 0 dropped, hosts made canonical (unusable ones dropped), repeats of a host and port
// dropped, at most maximumAnnouncedAddresses kept.
std::vector<protocol::HostAddress> sanitizedAnnouncedAddresses(const std::vector<protocol::HostAddress>& addresses);

std::string identityKey(const protocol::HostEndpoint& endpoint);

// An IP literal's canonical text, or the normalised name when it is 1 to 253 UTF-8 bytes without ":",
// "/" or whitespace of any kind; nothing otherwise.
std::optional<std::string> canonicalHost(std::string_view host);

} // namespace KnownHostAddressMerge

} // namespace druvel::discovery
