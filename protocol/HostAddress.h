#pragma once

#include "protocol/ValueHash.h"
#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace druvel::protocol {

// The kind of network an announced address belongs to. Raw values 3 to 254 are no kind.
enum class HostAddressKind : std::uint8_t {
    lan = 0,       // a local network interface (Wi-Fi, Ethernet, bridge)
    tailscale = 1, // the address ranges of the Tailscale overlay network
    magicDNS = 2,  // a host name of the overlay network's name service
    other = 255,   // any other usable address
};

constexpr std::optional<HostAddressKind> hostAddressKindFromRaw(std::uint8_t raw) {
    switch (raw) {
    case 0: return HostAddressKind::lan;
    case 1: return HostAddressKind::tailscale;
    case 2: return HostAddressKind::magicDNS;
    case 255: return HostAddressKind::other;
    default: return std::nullopt;
    }
}

constexpr std::uint8_t rawValue(HostAddressKind kind) { return static_cast<std::uint8_t>(kind); }

constexpr std::string_view caseName(HostAddressKind kind) {
    switch (kind) {
    case HostAddressKind::lan: return "lan";
    case HostAddressKind::tailscale: return "tailscale";
    case HostAddressKind::magicDNS: return "magicDNS";
    case HostAddressKind::other: return "other";
    }
    return "other";
}

// One address under which the host announces it can be reached (a literal address or a host name),
// with the UDP port it listens on.
struct HostAddress {
    std::string host;
    std::uint16_t port = 0;
    HostAddressKind kind = HostAddressKind::other;

    // Binary form: string host (field "HostAddress.host"), uint16 port, uint8 kind. The kind byte is
    // read leniently: a byte that is no kind decodes as `other`, so a newer peer's kinds never fail
    // the message that carries them.
    void encode(WireWriter& writer) const;
    static HostAddress decode(WireReader& reader);

    bool operator==(const HostAddress&) const = default;
};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::HostAddress> {
    std::size_t operator()(const druvel::protocol::HostAddress& a) const noexcept {
        std::size_t seed = druvel::protocol::hashText(a.host);
        druvel::protocol::hashCombine(seed, std::hash<std::uint16_t>{}(a.port));
        druvel::protocol::hashCombine(seed, std::hash<std::uint8_t>{}(druvel::protocol::rawValue(a.kind)));
        return seed;
    }
};
