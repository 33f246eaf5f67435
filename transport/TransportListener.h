#pragma once

#include "protocol/BonjourAdvertisement.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace druvel::transport {

class TransportSession;

// The host's network entry point: listens on a UDP port, advertises it, turns completed handshakes
// into sessions.
class TransportListener {
public:
    using OnSession = std::function<void(const std::shared_ptr<TransportSession>& session)>;

    virtual ~TransportListener() = default;

    // Binds the port (0: one the system chooses) and publishes the advertisement when one is given.
    // `onSession` is called on the transport queue with each new session, before its state machine
    // starts. Throws ListenerError (alreadyStarted, failed).
    virtual void start(std::uint16_t port, std::optional<protocol::BonjourAdvertisement> advertisement,
                       OnSession onSession) = 0;
    // Replaces the published service; none withdraws it. Returns at once.
    virtual void updateAdvertisement(std::optional<protocol::BonjourAdvertisement> advertisement) = 0;
    // Blocks until the listener is ready and returns the bound port; throws ListenerError::failed
    // when the listener failed first. Any thread, before or after readiness.
    virtual std::uint16_t waitUntilReady() = 0;
    // Closes the sessions (hostShuttingDown), then the flows and the socket. Returns at once.
    virtual void stop() = 0;
};

} // namespace druvel::transport
