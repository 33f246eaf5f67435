#pragma once

#include "protocol/HostEndpoint.h"
#include "protocol/StaticPublicKey.h"
#include "transport/ConnectCancellation.h"
#include "transport/TransportConnectError.h"

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace druvel::transport {

class TransportSession;

// The client role's way into the transport: from the endpoints under which one host can be reached
// to an established session. IK when the host's key is known, XX otherwise.
class TransportConnector {
public:
    using Outcome = std::variant<std::shared_ptr<TransportSession>, TransportConnectError>;
    using Completion = std::function<void(Outcome outcome)>;

    virtual ~TransportConnector() = default;

    // Starts an attempt and returns at once; `completion` runs exactly once, on the attempt's
    // transport queue. `cancellation`, when given, ends the attempt with `cancelled`.
    virtual void connectSession(std::vector<protocol::HostEndpoint> endpoints,
                                std::optional<protocol::StaticPublicKey> expectedHostKey, Completion completion,
                                std::shared_ptr<ConnectCancellation> cancellation = nullptr) = 0;

    // The same, blocking the caller until the outcome: the session, or TransportConnectError thrown.
    std::shared_ptr<TransportSession> connectSession(std::vector<protocol::HostEndpoint> endpoints,
                                                     std::optional<protocol::StaticPublicKey> expectedHostKey,
                                                     std::shared_ptr<ConnectCancellation> cancellation = nullptr);
};

} // namespace druvel::transport
