#include "transport/TransportConnector.h"

#include <future>

namespace druvel::transport {

std::shared_ptr<TransportSession> TransportConnector::connectSession(
    std::vector<protocol::HostEndpoint> endpoints, std::optional<protocol::StaticPublicKey> expectedHostKey,
    std::shared_ptr<ConnectCancellation> cancellation) {
    auto promise = std::make_shared<std::promise<std::shared_ptr<TransportSession>>>();
    auto future = promise->get_future();
    connectSession(
        std::move(endpoints), std::move(expectedHostKey),
        [promise](Outcome outcome) {
            if (auto* session = std::get_if<std::shared_ptr<TransportSession>>(&outcome)) {
                promise->set_value(std::move(*session));
            } else {
                promise->set_exception(std::make_exception_ptr(std::get<TransportConnectError>(outcome)));
            }
        },
        std::move(cancellation));
    return future.get();
}

} // namespace druvel::transport
