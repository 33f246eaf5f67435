#include "discovery/BonjourTXT.h"

#include "platform/Hex.h"

#include <algorithm>

namespace druvel::discovery {

std::vector<std::string> hexDigits(std::span<const std::uint8_t> bytes) {
    std::vector<std::string> digits;
    digits.reserve(bytes.size());
    for (const auto byte : bytes) {
        std::string text;
        platform::appendHexByte(text, byte);
        digits.push_back(std::move(text));
    }
    return digits;
}

namespace BonjourTXT {

namespace {

std::optional<std::string> valueOf(const std::map<std::string, std::string>& record, std::string_view key) {
    const auto found = record.find(std::string(key));
    if (found == record.end()) {
        return std::nullopt;
    }
    return found->second;
}

// An unsigned 16-bit decimal number: digits with at most one leading "+"; "-" only before zeros.
std::optional<std::uint16_t> parseNumber(std::string_view field) {
    bool negative = false;
    if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
        negative = field.front() == '-';
        field.remove_prefix(1);
    }
    if (field.empty()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) {
            return std::nullopt;
        }
    }
    if (negative && value != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace

std::string fingerprintPrefix(std::span<const std::uint8_t> fingerprint) {
    std::string text;
    for (const auto& digits : hexDigits(fingerprint.first(std::min<std::size_t>(4, fingerprint.size())))) {
        text += digits;
    }
    return text;
}

protocol::BonjourAdvertisement makeAdvertisement(std::string serviceName, std::span<const std::uint8_t> fingerprint,
                                                 bool inPairingMode, protocol::ProtocolVersion version) {
    return protocol::BonjourAdvertisement{
        std::move(serviceName),
        {{std::string(versionKey), std::to_string(version.major) + "." + std::to_string(version.minor)},
         {std::string(fingerprintKey), fingerprintPrefix(fingerprint)},
         {std::string(pairingModeKey), inPairingMode ? "1" : "0"}}};
}

TXTRecord txtRecord(const protocol::BonjourAdvertisement& advertisement) {
    return TXTRecord(advertisement.txtRecord.begin(), advertisement.txtRecord.end());
}

std::optional<protocol::ProtocolVersion> parseVersion(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    const auto dot = text->find('.');
    if (dot == std::string::npos || text->find('.', dot + 1) != std::string::npos) {
        return std::nullopt;
    }
    const auto major = parseNumber(std::string_view(*text).substr(0, dot));
    const auto minor = parseNumber(std::string_view(*text).substr(dot + 1));
    if (!major || !minor) {
        return std::nullopt;
    }
    return protocol::ProtocolVersion{*major, *minor};
}

std::optional<std::string> parseFingerprintPrefix(const std::optional<std::string>& text) {
    if (!text || text->size() != 8) {
        return std::nullopt;
    }
    std::string prefix;
    for (const char c : *text) {
        if (platform::hexDigitValue(c) < 0) {
            return std::nullopt;
        }
        prefix += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return prefix;
}

bool parsePairingMode(const std::optional<std::string>& text) { return text && *text == "1"; }

DiscoveredHost makeDiscoveredHost(std::string name, std::string type, std::string domain,
                                  const std::map<std::string, std::string>& txtRecord) {
    DiscoveredHost host;
    host.fingerprintPrefix = parseFingerprintPrefix(valueOf(txtRecord, fingerprintKey));
    host.protocolVersion = parseVersion(valueOf(txtRecord, versionKey));
    host.isInPairingMode = parsePairingMode(valueOf(txtRecord, pairingModeKey));
    host.id = name;
    host.displayName = name;
    host.endpoint = protocol::HostEndpoint::bonjour(std::move(name), std::move(type), std::move(domain));
    return host;
}

} // namespace BonjourTXT

} // namespace druvel::discovery
