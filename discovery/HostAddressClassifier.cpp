#include "discovery/HostAddressClassifier.h"
#include "platform/Unicode.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <netinet/in.h>

namespace druvel::discovery {

using platform::lowercased;

namespace {

bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool startsWithAny(const std::vector<std::string>& prefixes, std::string_view name) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& prefix) { return name.starts_with(prefix); });
}

// Tab and the Unicode space separators (general category Zs).
bool isTrimmedSpace(UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; }

} // namespace

const InterfaceNamingProfile& InterfaceNamingProfile::darwinNaming() {
    static const InterfaceNamingProfile profile{HostAddressClassifier::skippedInterfaceBaseNames(), {},
                                                HostAddressClassifier::lanInterfaceBaseNames(), {}};
    return profile;
}

const InterfaceNamingProfile& InterfaceNamingProfile::linuxNaming() {
    static const InterfaceNamingProfile profile{
        {"lo"},
        {"docker", "br-", "veth", "virbr", "vnet", "podman", "cni", "flannel", "cali", "lxcbr", "lxdbr"},
        {},
        {"en", "eth", "wl", "br", "bridge", "bond", "team"}};
    return profile;
}

bool InterfaceNamingProfile::isSkipped(std::string_view interfaceName, std::string_view baseName) const {
    return contains(skippedBaseNames, baseName) || startsWithAny(skippedPrefixes, interfaceName);
}

bool InterfaceNamingProfile::isLan(std::string_view interfaceName, std::string_view baseName) const {
    return contains(lanBaseNames, baseName) || startsWithAny(lanPrefixes, interfaceName);
}

namespace HostAddressClassifier {

const std::vector<std::string>& skippedInterfaceBaseNames() {
    static const std::vector<std::string> names{"lo", "awdl", "llw", "anpi", "ap", "gif", "stf", "XHC", "pktap", "iptap"};
    return names;
}

const std::vector<std::string>& lanInterfaceBaseNames() {
    static const std::vector<std::string> names{"en", "bridge"};
    return names;
}

bool IPLiteral::isUsable() const {
    if (isIPv4()) {
        const auto b0 = bytes[0];
        if (b0 == 0 || b0 == 127 || b0 >= 224) {
            return false;
        }
        return !(b0 == 169 && bytes[1] == 254);
    }
    if (bytes.size() != 16) {
        return false;
    }
    return (bytes[0] & 0xE0) == 0x20 || (bytes[0] & 0xFE) == 0xFC;
}

bool IPLiteral::isTailscale() const {
    if (isIPv4()) {
        return bytes[0] == 100 && (bytes[1] & 0xC0) == 0x40;
    }
    static constexpr std::array<std::uint8_t, 6> prefix{0xFD, 0x7A, 0x11, 0x5C, 0xA1, 0xE0};
    return bytes.size() == 16 && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool IPLiteral::isLinkLocal() const {
    if (isIPv4()) {
        return bytes[0] == 169 && bytes[1] == 254;
    }
    return bytes.size() == 16 && bytes[0] == 0xFE && bytes[1] >= 0x80 && bytes[1] <= 0xBF;
}

bool IPLiteral::isPrivate() const {
    if (isIPv4()) {
        return bytes[0] == 10 || (bytes[0] == 172 && (bytes[1] & 0xF0) == 0x10) ||
               (bytes[0] == 192 && bytes[1] == 168);
    }
    return bytes.size() == 16 && (bytes[0] & 0xFE) == 0xFC;
}

std::string_view trimmedSpaces(std::string_view text) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(data, next, length, c);
        if (c < 0 || !isTrimmedSpace(c)) {
            break;
        }
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(data, start, previous, c);
        if (c < 0 || !isTrimmedSpace(c)) {
            break;
        }
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::string interfaceBaseName(std::string_view interfaceName) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(interfaceName.data());
    const auto length = static_cast<std::int32_t>(interfaceName.size());
    std::int32_t index = 0;
    while (index < length) {
        const std::int32_t start = index;
        UChar32 c = 0;
        U8_NEXT(data, index, length, c);
        if (c >= 0 && u_getNumericValue(c) != U_NO_NUMERIC_VALUE) {
            return std::string(interfaceName.substr(0, static_cast<std::size_t>(start)));
        }
    }
    return std::string(interfaceName);
}

std::optional<protocol::HostAddressKind> classifyInterfaceAddress(std::string_view interfaceName,
                                                                  std::string_view address,
                                                                  const InterfaceNamingProfile& profile) {
    const auto baseName = interfaceBaseName(interfaceName);
    if (baseName.empty() || profile.isSkipped(interfaceName, baseName)) {
        return std::nullopt;
    }
    const auto literal = parseIPLiteral(address);
    if (!literal || !literal->isUsable()) {
        return std::nullopt;
    }
    const bool lanInterface = profile.isLan(interfaceName, baseName);
    if (!literal->isTailscale()) {
        return lanInterface ? protocol::HostAddressKind::lan : protocol::HostAddressKind::other;
    }
    // An overlay IPv4 address on a local-network interface is that network's own use of the range.
    return lanInterface && literal->isIPv4() ? protocol::HostAddressKind::lan : protocol::HostAddressKind::tailscale;
}

std::optional<IPLiteral> parseIPLiteral(std::string_view text) {
    std::string_view trimmed = trimmedSpaces(text);
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
        trimmed = trimmed.substr(1, trimmed.size() - 2);
    }
    if (trimmed.find(':') != std::string_view::npos) {
        std::string cut(trimmed.substr(0, trimmed.find('%')));
        in6_addr address{};
        if (inet_pton(AF_INET6, cut.c_str(), &address) != 1) {
            return std::nullopt;
        }
        IPLiteral literal;
        literal.bytes.assign(address.s6_addr, address.s6_addr + 16);
        std::array<char, 46> buffer{};
        if (inet_ntop(AF_INET6, &address, buffer.data(), buffer.size()) != nullptr) {
            literal.text = buffer.data();
        } else {
            literal.text = lowercased(cut);
        }
        return literal;
    }
    const std::string ipv4(trimmed);
    in_addr address{};
    if (inet_pton(AF_INET, ipv4.c_str(), &address) != 1) {
        return std::nullopt;
    }
    IPLiteral literal;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address.s_addr);
    literal.bytes.assign(bytes, bytes + 4);
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) {
            literal.text += '.';
        }
        literal.text += std::to_string(literal.bytes[i]);
    }
    return literal;
}

std::string normalizedHost(std::string_view text) {
    std::string host = lowercased(trimmedSpaces(text));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    while (!host.empty() && host.back() == '.') {
        host.pop_back();
    }
    return host;
}

bool isMagicDNSName(std::string_view text) {
    const auto host = normalizedHost(text);
    return host.ends_with(magicDNSSuffix) && host.size() > magicDNSSuffix.size() && !host.starts_with('.') &&
           host.find("..") == std::string::npos && host.find(':') == std::string::npos &&
           host.find(' ') == std::string::npos;
}

std::optional<protocol::HostAddressKind> classifyHost(std::string_view host) {
    if (const auto literal = parseIPLiteral(host)) {
        if (!literal->isUsable() && !literal->isLinkLocal()) {
            return std::nullopt;
        }
        if (literal->isTailscale()) {
            return protocol::HostAddressKind::tailscale;
        }
        if (literal->isPrivate() || literal->isLinkLocal()) {
            return protocol::HostAddressKind::lan;
        }
        return protocol::HostAddressKind::other;
    }
    const auto name = normalizedHost(host);
    if (name.empty() || name.find(':') != std::string::npos) {
        return std::nullopt;
    }
    if (isMagicDNSName(name)) {
        return protocol::HostAddressKind::magicDNS;
    }
    if (name == "localhost") {
        return std::nullopt;
    }
    return name.ends_with(".local") ? protocol::HostAddressKind::lan : protocol::HostAddressKind::other;
}

bool isTailscaleHost(std::string_view host) {
    if (const auto literal = parseIPLiteral(host)) {
        return literal->isTailscale();
    }
    return isMagicDNSName(host);
}

} // namespace HostAddressClassifier

} // namespace druvel::discovery
