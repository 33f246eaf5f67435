#pragma once

#include "protocol/BinaryMessageCodec.h"
#include "protocol/BinaryVideoFrameMetadataCodec.h"
#include "security/HandshakeFactory.h"
#include "transport/BonjourServiceResolver.h"
#include "transport/NetworkServiceClass.h"
#include "transport/TransportClientEngine.h"
#include "transport/TransportConfiguration.h"
#include "transport/TransportConnector.h"
#include "transport/UDPDatagramPath.h"

#include <memory>
#include <vector>

namespace druvel::transport {

// Connects over UDP: each attempt gets its own transport queue ("druvel.transport.client"), one
// restartable datagram path per usable endpoint and a client handshake engine over all of them.
// Local-network endpoints are tried first (EndpointClassifier). Every path stays open for the life of
// the session, which may fall back to any of them; they are all cancelled when the session closes,
// or at once when the attempt fails. DNS-SD endpoints are resolved through the resolver given (Avahi
// by default); one that cannot be resolved leaves its path failed, so the attempt relies on the others
// or ends as the handshake engine decides (a timeout).
class UDPTransportConnector final : public TransportConnector {
public:
    // What ties one attempt's paths, its engine and the finished session together. The session core
    // holds it through its closed and refresh hooks; closePaths breaks that cycle.
    struct ConnectBox {
        std::shared_ptr<TransportClientEngine> engine;
        std::vector<std::shared_ptr<UDPDatagramPath>> paths;
        bool cancelled = false;

        void cancel();
        void closePaths();
        // Restarts the restartable paths not asked to cancel; without force, a healthy current path
        // is left alone.
        void refreshPaths(const std::shared_ptr<DatagramPath>& current, bool force, std::uint64_t now);
    };

    UDPTransportConnector(std::shared_ptr<const security::HandshakeFactory> factory,
                          std::shared_ptr<const protocol::SessionMessageCoding> messageCodec,
                          std::shared_ptr<const protocol::VideoFrameMetadataCoding> metadataCodec,
                          TransportConfiguration configuration, NetworkServiceClass serviceClass,
                          std::shared_ptr<BonjourServiceResolver> resolver = nullptr);

    using TransportConnector::connectSession;
    void connectSession(std::vector<protocol::HostEndpoint> endpoints,
                        std::optional<protocol::StaticPublicKey> expectedHostKey, Completion completion,
                        std::shared_ptr<ConnectCancellation> cancellation = nullptr) override;

private:
    std::shared_ptr<const security::HandshakeFactory> factory_;
    std::shared_ptr<const protocol::SessionMessageCoding> messageCodec_;
    std::shared_ptr<const protocol::VideoFrameMetadataCoding> metadataCodec_;
    TransportConfiguration configuration_;
    NetworkServiceClass serviceClass_;
    std::shared_ptr<BonjourServiceResolver> resolver_;
};

} // namespace druvel::transport
