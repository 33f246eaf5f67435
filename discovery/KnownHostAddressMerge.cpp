#include "discovery/KnownHostAddressMerge.h"

#include "discovery/HostAddressClassifier.h"
#include "platform/Unicode.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <unordered_set>

namespace druvel::discovery::KnownHostAddressMerge {

using platform::lowercased;

namespace {

constexpr char unitSeparator = '\x1F';
constexpr std::size_t maximumHostBytes = 253;

// Space separators, tab, line and paragraph breaks (U+000A to U+000D, U+0085, U+2028, U+2029).
bool isWhitespace(UChar32 c) {
    return c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029 ||
           u_charType(c) == U_SPACE_SEPARATOR;
}

bool containsWhitespace(std::string_view text) {
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        if (c >= 0 && isWhitespace(c)) {
            return true;
        }
    }
    return false;
}

bool isUsableName(std::string_view name) {
    return !name.empty() && name.size() <= maximumHostBytes && name.find(':') == std::string_view::npos &&
           name.find('/') == std::string_view::npos && !containsWhitespace(name);
}

std::string hostPortKey(std::string_view host, std::uint16_t port) {
    std::string key(host);
    key += unitSeparator;
    key += std::to_string(port);
    return key;
}

protocol::HostEndpoint endpointOf(const protocol::HostAddress& address) {
    return protocol::HostEndpoint::hostPort(address.host, address.port);
}

} // namespace

std::optional<std::string> canonicalHost(std::string_view host) {
    if (auto literal = HostAddressClassifier::parseIPLiteral(host)) {
        return literal->text;
    }
    std::string name = HostAddressClassifier::normalizedHost(host);
    if (!isUsableName(name)) {
        return std::nullopt;
    }
    return name;
}

std::string identityKey(const protocol::HostEndpoint& endpoint) {
    if (const auto* hostPort = std::get_if<protocol::HostEndpoint::HostPort>(&endpoint.value)) {
        const std::string host =
            canonicalHost(hostPort->host).value_or(HostAddressClassifier::normalizedHost(hostPort->host));
        return hostPortKey(host, hostPort->port);
    }
    const auto& bonjour = std::get<protocol::HostEndpoint::Bonjour>(endpoint.value);
    std::string key = "bonjour";
    key += unitSeparator;
    key += bonjour.name;
    key += unitSeparator;
    key += lowercased(bonjour.type);
    key += unitSeparator;
    key += HostAddressClassifier::normalizedHost(bonjour.domain);
    return key;
}

std::vector<protocol::HostAddress> sanitizedAnnouncedAddresses(const std::vector<protocol::HostAddress>& addresses) {
    std::vector<protocol::HostAddress> cleaned;
    std::unordered_set<std::string> keys;
    for (const auto& address : addresses) {
        if (cleaned.size() == maximumAnnouncedAddresses) {
            break;
        }
        if (address.port == 0) {
            continue;
        }
        std::string host;
        if (auto literal = HostAddressClassifier::parseIPLiteral(address.host)) {
            host = literal->text;
        } else {
            host = HostAddressClassifier::normalizedHost(address.host);
            if (!isUsableName(host)) {
                continue;
            }
        }
        if (!keys.insert(hostPortKey(host, address.port)).second) {
            continue;
        }
        cleaned.push_back(protocol::HostAddress{std::move(host), address.port, address.kind});
    }
    return cleaned;
}

EndpointMergeResult mergeEndpoints(const std::vector<protocol::HostEndpoint>& knownEndpoints,
                                   const std::vector<protocol::HostAddress>& announcedAddresses,
                                   const std::vector<protocol::HostEndpoint>& previouslyAnnouncedEndpoints) {
    std::vector<protocol::HostEndpoint> announced;
    std::unordered_set<std::string> announcedKeys;
    for (const auto& address : sanitizedAnnouncedAddresses(announcedAddresses)) {
        announced.push_back(endpointOf(address));
        announcedKeys.insert(identityKey(announced.back()));
    }
    std::unordered_set<std::string> previousKeys;
    for (const auto& endpoint : previouslyAnnouncedEndpoints) {
        previousKeys.insert(identityKey(endpoint));
    }

    EndpointMergeResult result;
    std::vector<std::string> resultKeys;
    std::unordered_set<std::string> seen;
    std::unordered_set<std::string> independent;
    for (const auto& endpoint : knownEndpoints) {
        std::string key = identityKey(endpoint);
        if (seen.contains(key)) {
            continue;
        }
        if (!previousKeys.empty() && previousKeys.contains(key)) {
            // Announced before: it stays only while the host still announces it.
            if (!announcedKeys.contains(key)) {
                continue;
            }
        } else {
            independent.insert(key);
        }
        result.endpoints.push_back(endpoint);
        resultKeys.push_back(key);
        seen.insert(std::move(key));
    }
    for (const auto& endpoint : announced) {
        std::string key = identityKey(endpoint);
        if (seen.insert(key).second) {
            result.endpoints.push_back(endpoint);
            resultKeys.push_back(std::move(key));
        }
    }
    if (result.endpoints.size() > maximumEndpoints) {
        result.endpoints.resize(maximumEndpoints);
        resultKeys.resize(maximumEndpoints);
    }
    const std::unordered_set<std::string> kept(resultKeys.begin(), resultKeys.end());
    for (const auto& endpoint : announced) {
        const std::string key = identityKey(endpoint);
        if (kept.contains(key) && !independent.contains(key)) {
            result.announcedEndpoints.push_back(endpoint);
        }
    }
    return result;
}

AddressMergeResult merge(const std::vector<protocol::HostEndpoint>& knownEndpoints,
                         const std::vector<protocol::HostAddress>& announcedAddresses,
                         const std::vector<protocol::HostAddress>& previouslyAnnouncedAddresses) {
    std::vector<protocol::HostEndpoint> previous;
    previous.reserve(previouslyAnnouncedAddresses.size());
    for (const auto& address : previouslyAnnouncedAddresses) {
        previous.push_back(endpointOf(address));
    }
    const auto cleaned = sanitizedAnnouncedAddresses(announcedAddresses);
    EndpointMergeResult endpoints = mergeEndpoints(knownEndpoints, cleaned, previous);

    std::unordered_set<std::string> remembered;
    for (const auto& endpoint : endpoints.announcedEndpoints) {
        remembered.insert(identityKey(endpoint));
    }
    AddressMergeResult result{std::move(endpoints.endpoints), {}};
    for (const auto& address : cleaned) {
        if (remembered.contains(hostPortKey(address.host, address.port))) {
            result.announcedAddresses.push_back(address);
        }
    }
    return result;
}

} // namespace druvel::discovery::KnownHostAddressMerge
