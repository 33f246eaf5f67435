#pragma once

#include "platform/Bytes.h"
#include "protocol/ChannelID.h"
#include "protocol/GoodbyeReason.h"
#include "protocol/HostEndpoint.h"
#include "protocol/SessionMessage.h"
#include "protocol/StaticPublicKey.h"
#include "protocol/VideoFrameMetadata.h"
#include "transport/TransportSessionDelegate.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace druvel::platform {
class SerialQueue;
}

namespace druvel::transport {

// One established encrypted session as its owner sees it. Every operation may be called from any
// thread; events reach the owner through its delegate, on the delegate's queue.
class TransportSession {
public:
    virtual ~TransportSession() = default;

    // The peer's static key and the handshake hash, fixed when the handshake finished.
    virtual const std::optional<protocol::StaticPublicKey>& remoteStaticKey() const = 0;
    virtual const std::optional<Bytes>& handshakeHash() const = 0;

    // Installs (or, with no delegate, removes) the receiver of events, held weakly. Events recorded
    // while no delegate was installed are handed over first, oldest first.
    virtual void setDelegate(const std::shared_ptr<TransportSessionDelegate>& delegate,
                             std::shared_ptr<platform::SerialQueue> queue) = 0;

    // Encodes on the calling thread and hands the message to the session.
    virtual void send(const protocol::SessionMessage& message) = 0;
    // Serialises on the calling thread and hands the frame to the video sender.
    virtual void sendVideoFrame(const protocol::EncodedVideoFrame& frame) = 0;
    virtual void setFECRatio(double ratio) = 0;
    virtual void markPeerPaired() = 0;
    // The owner took the unpaired peer's request to pair and began pairing: the session is then
    // among the last of the unpaired ones to be closed when the host needs room for a newcomer.
    virtual void markPairingBegun() = 0;
    virtual void close(protocol::GoodbyeReason reason) = 0;
    // Bytes of reliable messages on the channel that the session has not started to send; 0 for a
    // channel that is not carried reliably.
    virtual std::int64_t unsentByteCount(protocol::ChannelID channel) = 0;
    // Drops those messages; returns how many.
    virtual std::int64_t discardUnsent(protocol::ChannelID channel) = 0;
    virtual void handleNetworkChange() = 0;
    virtual std::optional<protocol::HostEndpoint> resolvedEndpoint() const = 0;
};

} // namespace druvel::transport
