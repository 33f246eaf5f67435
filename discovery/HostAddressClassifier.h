#pragma once

#include "protocol/HostAddress.h"
#include "protocol/ValueHash.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace druvel::discovery {

// Which interfaces carry addresses worth announcing, and which of them are the local network.
// An interface is skipped when its base name is one of `skippedBaseNames` or its whole name starts
// with one of `skippedPrefixes`; it is a local-network interface likewise with the lan lists.
// Matching is exact and case-sensitive; skipping is decided first.
struct InterfaceNamingProfile {
    std::vector<std::string> skippedBaseNames;
    std::vector<std::string> skippedPrefixes;
    std::vector<std::string> lanBaseNames;
    std::vector<std::string> lanPrefixes;

    // The BSD-style interface names (en0, bridge100, utun3, awdl0, ...).
    static const InterfaceNamingProfile& darwinNaming();
    // Linux names: loopback and container or virtual bridges skipped; Ethernet, Wi-Fi, bridges and
    // bonds are the local network; anything else (tailscale0, wg0, tun0) is neither. The default.
    static const InterfaceNamingProfile& linuxNaming();

    bool isSkipped(std::string_view interfaceName, std::string_view baseName) const;
    bool isLan(std::string_view interfaceName, std::string_view baseName) const;
};

// Decides which addresses of this machine are worth telling a client and of what kind each one is.
// Stateless; every operation may run on any thread.
namespace HostAddressClassifier {

// The overlay network's MagicDNS domain suffix, lower case, with its leading dot.
inline constexpr std::string_view magicDNSSuffix = ".ts.net";

// The name sets of the BSD-style naming (InterfaceNamingProfile::darwinNaming()).
const std::vector<std::string>& skippedInterfaceBaseNames();
const std::vector<std::string>& lanInterfaceBaseNames();

// A parsed IP address: the bytes in network order (4 or 16) and the canonical text.
struct IPLiteral {
    std::vector<std::uint8_t> bytes;
    std::string text;

    bool isIPv4() const { return bytes.size() == 4; }
    bool isUsable() const;
    bool isTailscale() const;
    bool isLinkLocal() const;
    bool isPrivate() const;

    bool operator==(const IPLiteral&) const = default;
};

// The part of the name before its first numeric character ("en0" -> "en", "XHC20" -> "XHC").
std::string interfaceBaseName(std::string_view interfaceName);

// The kind of an address found on an interface, or none when it is not worth announcing. Never
// magicDNS.
std::optional<protocol::HostAddressKind> classifyInterfaceAddress(
    std::string_view interfaceName, std::string_view address,
    const InterfaceNamingProfile& profile = InterfaceNamingProfile::linuxNaming());

// A literal IPv4 or IPv6 address, with optional brackets, surrounding spaces and (IPv6 only) a zone.
std::optional<IPLiteral> parseIPLiteral(std::string_view text);

// Trimmed, lower case, without brackets and trailing dots.
std::string normalizedHost(std::string_view text);

bool isMagicDNSName(std::string_view text);

// The kind of a host text a client was given (literal or name), or none when it cannot be dialled.
std::optional<protocol::HostAddressKind> classifyHost(std::string_view host);
bool isTailscaleHost(std::string_view host);

// The text without leading and trailing spaces, tabs and other Unicode space separators; line
// breaks stay.
std::string_view trimmedSpaces(std::string_view text);

} // namespace HostAddressClassifier

} // namespace druvel::discovery

template <>
struct std::hash<druvel::discovery::HostAddressClassifier::IPLiteral> {
    std::size_t operator()(const druvel::discovery::HostAddressClassifier::IPLiteral& literal) const noexcept {
        std::size_t seed = druvel::protocol::hashText(literal.text);
        for (const auto byte : literal.bytes) {
            druvel::protocol::hashCombine(seed, std::hash<std::uint8_t>{}(byte));
        }
        return seed;
    }
};
