#pragma once

#include "protocol/HostEndpoint.h"

#include <string_view>

namespace druvel::transport {

// Which endpoints of a host count as the local network: those get the first handshake message at
// once, the others a little later. Loopback, link-local, private IPv4 ranges, unique local IPv6
// addresses and mDNS names are local; the overlay network's names and addresses are not, though its
// IPv6 prefix lies inside the unique local range.
namespace EndpointClassifier {

// The overlay network's DNS suffix; its names are never local.
inline constexpr std::string_view magicDNSSuffix = ".ts.net";
// The overlay network's IPv6 prefix, tested before the unique local prefixes that contain it.
inline constexpr std::string_view overlayIPv6Prefix = "fd7a:115c:a1e0";

bool isLAN(std::string_view host);
// A DNS-SD endpoint is always local; a host-and-port endpoint is classified by its host.
bool isLAN(const protocol::HostEndpoint& endpoint);

} // namespace EndpointClassifier

} // namespace druvel::transport
