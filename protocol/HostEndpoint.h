#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>

namespace druvel::protocol {

// One way to dial the host: a DNS-SD service instance, or a host name or literal IPv4/IPv6 address
// with a UDP port. Texts compare as Unicode text: canonically equivalent spellings (composed or
// decomposed accents) are equal and hash alike.
struct HostEndpoint {
    // A DNS-SD service instance: instance name, service type (such as "_druvel._udp") and domain.
    struct Bonjour {
        std::string name;
        std::string type;
        std::string domain;

        bool operator==(const Bonjour& other) const;
    };

    // A host name or literal address, and a UDP port.
    struct HostPort {
        std::string host;
        std::uint16_t port = 0;

        bool operator==(const HostPort& other) const;
    };

    std::variant<Bonjour, HostPort> value;

    static HostEndpoint bonjour(std::string name, std::string type, std::string domain) {
        return HostEndpoint{Bonjour{std::move(name), std::move(type), std::move(domain)}};
    }
    static HostEndpoint hostPort(std::string host, std::uint16_t port) {
        return HostEndpoint{HostPort{std::move(host), port}};
    }

    bool operator==(const HostEndpoint&) const = default;
};

} // namespace druvel::protocol

// Combines the case's position (0 bonjour, 1 hostPort) and then its fields in order, each text in its
// NFC form so that equal endpoints hash alike.
template <>
struct std::hash<druvel::protocol::HostEndpoint> {
    std::size_t operator()(const druvel::protocol::HostEndpoint& endpoint) const;
};
