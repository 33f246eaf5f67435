#pragma once

#include "protocol/BonjourAdvertisement.h"
#include "protocol/HostEndpoint.h"
#include "protocol/ProtocolVersion.h"
#include "protocol/ValueHash.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace druvel::discovery {

// One host found by browsing the local network.
struct DiscoveredHost {
    std::string id;
    std::string displayName;
    std::optional<std::string> fingerprintPrefix;
    std::optional<protocol::ProtocolVersion> protocolVersion;
    bool isInPairingMode = false;
    protocol::HostEndpoint endpoint;

    bool operator==(const DiscoveredHost&) const = default;
};

// One two-digit lowercase hexadecimal text per byte.
std::vector<std::string> hexDigits(std::span<const std::uint8_t> bytes);

// The TXT record of the host's DNS-SD service: protocol version, a short fingerprint prefix and
// whether the pairing window is open.
namespace BonjourTXT {

inline constexpr std::string_view versionKey = "v";
inline constexpr std::string_view fingerprintKey = "fp";
inline constexpr std::string_view pairingModeKey = "pm";

protocol::BonjourAdvertisement makeAdvertisement(std::string serviceName, std::span<const std::uint8_t> fingerprint,
                                                 bool inPairingMode, protocol::ProtocolVersion version);

// The TXT record as the service publishes it: one key/value entry per key of the advertisement's
// map, in key order, each value its text (DNS-SD writes each entry as "key=value"). The service
// name is not part of it.
using TXTRecord = std::vector<std::pair<std::string, std::string>>;
TXTRecord txtRecord(const protocol::BonjourAdvertisement& advertisement);

// The first 4 bytes (all of them when fewer) in lowercase hexadecimal.
std::string fingerprintPrefix(std::span<const std::uint8_t> fingerprint);

std::optional<protocol::ProtocolVersion> parseVersion(const std::optional<std::string>& text);
std::optional<std::string> parseFingerprintPrefix(const std::optional<std::string>& text);
bool parsePairingMode(const std::optional<std::string>& text);

DiscoveredHost makeDiscoveredHost(std::string name, std::string type, std::string domain,
                                  const std::map<std::string, std::string>& txtRecord);

} // namespace BonjourTXT

} // namespace druvel::discovery

template <>
struct std::hash<druvel::discovery::DiscoveredHost> {
    std::size_t operator()(const druvel::discovery::DiscoveredHost& host) const noexcept {
        std::size_t seed = druvel::protocol::hashText(host.id);
        druvel::protocol::hashCombine(seed, druvel::protocol::hashText(host.displayName));
        druvel::protocol::hashCombine(seed, host.fingerprintPrefix ? druvel::protocol::hashText(*host.fingerprintPrefix) + 1 : 0);
        druvel::protocol::hashCombine(
            seed, host.protocolVersion ? std::hash<druvel::protocol::ProtocolVersion>{}(*host.protocolVersion) + 1 : 0);
        druvel::protocol::hashCombine(seed, host.isInPairingMode ? 1 : 0);
        druvel::protocol::hashCombine(seed, std::hash<druvel::protocol::HostEndpoint>{}(host.endpoint));
        return seed;
    }
};
