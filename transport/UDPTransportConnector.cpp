#include "transport/UDPTransportConnector.h"

#include "platform/AsioSerialQueue.h"
#include "transport/AvahiBonjourServiceResolver.h"
#include "transport/EndpointClassifier.h"
#include "transport/RawMonotonicClock.h"
#include "transport/SerialQueueTransportExecutor.h"

#include <utility>

namespace druvel::transport {

void UDPTransportConnector::ConnectBox::cancel() {
    cancelled = true;
    if (engine && !engine->isFinished()) {
        engine->cancel();
    }
}

void UDPTransportConnector::ConnectBox::closePaths() {
    for (const auto& path : paths) {
        path->cancel();
    }
    paths.clear();
    engine.reset();
}

void UDPTransportConnector::ConnectBox::refreshPaths(const std::shared_ptr<DatagramPath>& current, bool force,
                                                     std::uint64_t now) {
    for (const auto& path : paths) {
        if (!path->restartable() || path->cancelRequested()) {
            continue;
        }
        if (!force && path == current && path->isHealthy()) {
            continue;
        }
        path->restart(now);
    }
}

UDPTransportConnector::UDPTransportConnector(std::shared_ptr<const security::HandshakeFactory> factory,
                                             std::shared_ptr<const protocol::SessionMessageCoding> messageCodec,
                                             std::shared_ptr<const protocol::VideoFrameMetadataCoding> metadataCodec,
                                             TransportConfiguration configuration, NetworkServiceClass serviceClass,
                                             std::shared_ptr<BonjourServiceResolver> resolver)
    : factory_(std::move(factory)), messageCodec_(std::move(messageCodec)), metadataCodec_(std::move(metadataCodec)),
      configuration_(std::move(configuration)), serviceClass_(serviceClass), resolver_(std::move(resolver)) {
    if (!resolver_) {
        // Makes nothing until the first DNS-SD endpoint is resolved.
        resolver_ = std::make_shared<AvahiBonjourServiceResolver>();
    }
}

void UDPTransportConnector::connectSession(std::vector<protocol::HostEndpoint> endpoints,
                                           std::optional<protocol::StaticPublicKey> expectedHostKey,
                                           Completion completion, std::shared_ptr<ConnectCancellation> cancellation) {
    // The attempt and the session's whole life run on a queue of their own.
    auto queue = std::make_shared<platform::AsioSerialQueue>("druvel.transport.client");
    auto executor = std::make_shared<SerialQueueTransportExecutor>(queue, std::make_shared<RawMonotonicClock>());
    auto box = std::make_shared<ConnectBox>();

    if (cancellation) {
        cancellation->setHandler([executor, box] { executor->async([box] { box->cancel(); }); });
    }

    executor->async([factory = factory_, messageCodec = messageCodec_, metadataCodec = metadataCodec_,
                     configuration = configuration_, serviceClass = serviceClass_, resolver = resolver_, queue, executor, box,
                     endpoints = std::move(endpoints), expectedHostKey = std::move(expectedHostKey),
                     completion = std::move(completion), cancellation]() mutable {
        // beginAttempt: one path per usable endpoint, in the given order.
        std::vector<std::shared_ptr<UDPDatagramPath>> paths;
        std::vector<TransportClientEngine::Candidate> candidates;
        std::weak_ptr<ConnectBox> weakBox = box;
        for (const auto& endpoint : endpoints) {
            if (const auto* hostPort = std::get_if<protocol::HostEndpoint::HostPort>(&endpoint.value)) {
                if (hostPort->port == 0) {
                    continue; // no datagram can be sent to port 0
                }
            }
            auto path = UDPDatagramPath::makeOutgoing(
                queue->ioContext(), endpoint, serviceClass, executor->clock(),
                [weakBox](ByteView datagram, const std::shared_ptr<UDPDatagramPath>& from) {
                    auto owner = weakBox.lock();
                    // Held here: a failed handshake drops the box's engine from inside this call.
                    auto engine = owner ? owner->engine : nullptr;
                    if (engine) {
                        engine->handleDatagram(datagram, from);
                    }
                },
                OutgoingPathServices{resolver, {}, true});
            paths.push_back(path);
            candidates.push_back(TransportClientEngine::Candidate{path, EndpointClassifier::isLAN(endpoint)});
        }

        // finishAttempt: called once by the engine, on this queue.
        auto finish = [box, executor, completion = std::move(completion),
                       cancellation](TransportClientEngine::Outcome outcome) mutable {
            if (cancellation) {
                cancellation->removeHandler();
            }
            if (auto* session = std::get_if<std::shared_ptr<UDPTransportSession>>(&outcome)) {
                const auto& core = (*session)->core();
                core->setOnClosed([box] { box->closePaths(); });
                core->setRefreshPaths([box, executor](const std::shared_ptr<DatagramPath>& current, bool force) {
                    box->refreshPaths(current, force, executor->clock()->now());
                });
                completion(Outcome{std::shared_ptr<TransportSession>(*session)});
                return;
            }
            box->closePaths();
            completion(Outcome{std::get<TransportConnectError>(std::move(outcome))});
        };

        auto engine = std::make_shared<TransportClientEngine>(executor, factory, std::move(expectedHostKey),
                                                              messageCodec, metadataCodec, configuration,
                                                              std::move(candidates), std::move(finish));
        box->engine = engine;
        box->paths = paths;
        for (const auto& path : paths) {
            path->start();
        }
        if (box->cancelled) {
            engine->cancel();
        } else {
            engine->start();
        }
    });
}

} // namespace druvel::transport
