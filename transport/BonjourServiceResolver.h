#pragma once

#include "protocol/HostEndpoint.h"

#include <asio/ip/udp.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace druvel::transport {

// Turns a DNS-SD service instance (name, type, domain) into the addresses and port it is reached at.
class BonjourServiceResolver {
public:
    // One running resolution; destroying it cancels it, after which its completion is not called.
    class Resolution {
    public:
        virtual ~Resolution() = default;
    };

    // Called once, on any thread: the addresses found, or none when the service could not be
    // resolved (unknown instance, no reply in time, no mDNS daemon).
    using Completion = std::function<void(std::vector<asio::ip::udp::endpoint> addresses)>;

    virtual ~BonjourServiceResolver() = default;

    virtual std::unique_ptr<Resolution> resolve(const protocol::HostEndpoint::Bonjour& service,
                                                Completion completion) = 0;
};

} // namespace druvel::transport
