#include "app/root/UDPHostTransportListening.h"

namespace druvel::root {

UDPHostTransportListening::UDPHostTransportListening(std::shared_ptr<transport::UDPTransportListener> listener)
    : listener_(std::move(listener)) {}

void UDPHostTransportListening::start(std::uint16_t port, std::optional<protocol::BonjourAdvertisement> advertisement,
                                      NewSessionHandler onNewSession) {
    listener_->start(port, std::move(advertisement),
                     [onNewSession = std::move(onNewSession)](const std::shared_ptr<transport::TransportSession>& session) {
                         if (onNewSession) {
                             onNewSession(session);
                         }
                     });
}

void UDPHostTransportListening::updateAdvertisement(std::optional<protocol::BonjourAdvertisement> advertisement) {
    listener_->updateAdvertisement(std::move(advertisement));
}

void UDPHostTransportListening::waitUntilReady(ReadinessHandler handler) {
    listener_->waitUntilReady(
        [handler = std::move(handler)](std::uint16_t port, std::optional<transport::ListenerError> failure) {
            if (failure) {
                handler(std::nullopt, std::make_exception_ptr(*failure));
            } else {
                handler(port, nullptr);
            }
        });
}

void UDPHostTransportListening::stop() { listener_->stop(); }

} // namespace druvel::root
