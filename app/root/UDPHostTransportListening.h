#pragma once

#include "hostcore/HostTransportListening.h"
#include "transport/UDPTransportListener.h"

#include <memory>

namespace druvel::root {

// The controller's listener interface over the UDP listener. Readiness is reported without
// blocking anybody: with the bound port, or with the listener's error (a transport::ListenerError)
// as the failure.
class UDPHostTransportListening final : public hostcore::HostTransportListening {
public:
    explicit UDPHostTransportListening(std::shared_ptr<transport::UDPTransportListener> listener);

    void start(std::uint16_t port, std::optional<protocol::BonjourAdvertisement> advertisement,
               NewSessionHandler onNewSession) override;
    void updateAdvertisement(std::optional<protocol::BonjourAdvertisement> advertisement) override;
    void waitUntilReady(ReadinessHandler handler) override;
    void stop() override;

    const std::shared_ptr<transport::UDPTransportListener>& listener() const { return listener_; }

private:
    std::shared_ptr<transport::UDPTransportListener> listener_;
};

} // namespace druvel::root
