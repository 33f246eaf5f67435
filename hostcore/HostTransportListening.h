#pragma once

#include "protocol/BonjourAdvertisement.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace druvel::transport {
class TransportSession;
}

namespace druvel::hostcore {

// The controller's view of the UDP listener.
class HostTransportListening {
public:
    // Called on the transport queue with each new session, before its state machine starts.
    using NewSessionHandler = std::function<void(std::shared_ptr<transport::TransportSession>)>;
    // Called once: with the bound port when the listener is ready, or with its failure.
    using ReadinessHandler = std::function<void(std::optional<std::uint16_t> port, std::exception_ptr failure)>;

    virtual ~HostTransportListening() = default;

    // Binds the port (0: any) and advertises the service when an advertisement is given; throws
    // when started twice or when the listener cannot be created.
    virtual void start(std::uint16_t port, std::optional<protocol::BonjourAdvertisement> advertisement,
                       NewSessionHandler onNewSession) = 0;
    // Replaces the advertisement; none withdraws it. Returns at once.
    virtual void updateAdvertisement(std::optional<protocol::BonjourAdvertisement> advertisement) = 0;
    // Reports readiness or failure through the handler, from the transport queue.
    virtual void waitUntilReady(ReadinessHandler handler) = 0;
    // Closes the remaining sessions with hostShuttingDown and stops listening; returns at once.
    virtual void stop() = 0;
};

} // namespace druvel::hostcore
