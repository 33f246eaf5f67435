#pragma once

#include "platform/Bytes.h"
#include "protocol/HostEndpoint.h"

#include <optional>
#include <string>

namespace druvel::transport {

// One flow of datagrams between this device and one remote endpoint. Paths are compared by identity:
// the same object is the same path.
class DatagramPath {
public:
    virtual ~DatagramPath() = default;

    // The remote endpoint as text; also the key of the path in rate limits and the active path of the
    // statistics.
    virtual std::string endpointDescription() const = 0;
    // The remote address without its port: the key of the host's per-address handshake limits, so
    // that one address counts once however many ports it sends from. By default the endpoint
    // description up to a trailing ":port".
    virtual std::string sourceAddress() const {
        std::string text = endpointDescription();
        const std::size_t colon = text.rfind(':');
        if (colon != std::string::npos && colon + 1 < text.size() &&
            text.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
            text.resize(colon);
        }
        return text;
    }
    // Sends one datagram, fire and forget.
    virtual void send(ByteView datagram) = 0;
};

// A path that can tell when datagrams it was asked to flush have left, so that cancelling it waits
// for them (used for the close packets).
class FlushingDatagramPath : public DatagramPath {
public:
    virtual void sendTrackingFlush(ByteView datagram) = 0;
};

// A path that knows the host-and-port endpoint its connection actually uses. The session reads it from
// its current path whenever it reports state or statistics.
class ResolvedEndpointReporting {
public:
    virtual ~ResolvedEndpointReporting() = default;
    // Nothing until the endpoint is known.
    virtual std::optional<protocol::HostEndpoint> resolvedEndpoint() const = 0;
};

} // namespace druvel::transport
