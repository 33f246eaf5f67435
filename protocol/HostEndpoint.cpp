#include "protocol/HostEndpoint.h"

#include "platform/Unicode.h"
#include "protocol/ValueHash.h"

namespace druvel::protocol {

namespace {

bool sameText(const std::string& a, const std::string& b) {
    return a == b || platform::canonicallyEquivalent(a, b);
}

} // namespace

bool HostEndpoint::Bonjour::operator==(const Bonjour& other) const {
    return sameText(name, other.name) && sameText(type, other.type) && sameText(domain, other.domain);
}

bool HostEndpoint::HostPort::operator==(const HostPort& other) const {
    return port == other.port && sameText(host, other.host);
}

} // namespace druvel::protocol

std::size_t std::hash<druvel::protocol::HostEndpoint>::operator()(
    const druvel::protocol::HostEndpoint& endpoint) const {
    using namespace druvel;
    std::size_t seed = std::hash<std::size_t>{}(endpoint.value.index());
    if (const auto* bonjour = std::get_if<protocol::HostEndpoint::Bonjour>(&endpoint.value)) {
        protocol::hashCombine(seed, protocol::hashText(platform::nfc(bonjour->name)));
        protocol::hashCombine(seed, protocol::hashText(platform::nfc(bonjour->type)));
        protocol::hashCombine(seed, protocol::hashText(platform::nfc(bonjour->domain)));
    } else {
        const auto& hostPort = std::get<protocol::HostEndpoint::HostPort>(endpoint.value);
        protocol::hashCombine(seed, protocol::hashText(platform::nfc(hostPort.host)));
        protocol::hashCombine(seed, std::hash<std::uint16_t>{}(hostPort.port));
    }
    return seed;
}
