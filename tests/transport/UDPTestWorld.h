#pragma once

// Real sockets on loopback: a host listener on an Asio transport queue and a connector, with real
// Noise identities and an in-memory paired-device list.

#include "platform/AsioSerialQueue.h"
#include "protocol/BinaryMessageCodec.h"
#include "protocol/BinaryVideoFrameMetadataCodec.h"
#include "security/Digests.h"
#include "security/InMemoryPairedPeerStore.h"
#include "security/NoiseHandshakeFactory.h"
#include "security/PairedPeer.h"
#include "security/StaticKeyPair.h"
#include "transport/RawMonotonicClock.h"
#include "transport/SerialQueueTransportExecutor.h"
#include "transport/UDPTransportConnector.h"
#include "transport/UDPTransportListener.h"

#include <memory>
#include <mutex>
#include <vector>

namespace druvel::transport::test {

class RecordingAdvertiser final : public ServiceAdvertiser {
public:
    struct Call {
        std::optional<protocol::BonjourAdvertisement> advertisement; // nothing: withdrawn
        std::uint16_t port = 0;
    };
    void publish(const protocol::BonjourAdvertisement& advertisement, std::uint16_t port) override {
        std::lock_guard guard(lock_);
        calls_.push_back(Call{advertisement, port});
    }
    void withdraw() override {
        std::lock_guard guard(lock_);
        calls_.push_back(Call{std::nullopt, 0});
    }
    std::vector<Call> calls() const {
        std::lock_guard guard(lock_);
        return calls_;
    }

private:
    mutable std::mutex lock_;
    std::vector<Call> calls_;
};

struct UDPWorld {
    UDPWorld() {
        hostExecutor = std::make_shared<SerialQueueTransportExecutor>(hostQueue, std::make_shared<RawMonotonicClock>());
        store = std::make_shared<security::InMemoryPairedPeerStore>();
    }

    std::shared_ptr<UDPTransportListener> makeListener() {
        return std::make_shared<UDPTransportListener>(
            std::make_shared<security::NoiseHandshakeFactory>(hostKey), store, messageCodec, metadataCodec, "Studio",
            TransportConfiguration{}, NetworkServiceClass::interactiveVideo, hostExecutor, advertiser);
    }

    std::shared_ptr<UDPTransportConnector> makeConnector(std::shared_ptr<BonjourServiceResolver> resolver = nullptr) const {
        return std::make_shared<UDPTransportConnector>(std::make_shared<security::NoiseHandshakeFactory>(clientKey),
                                                       messageCodec, metadataCodec, TransportConfiguration{},
                                                       NetworkServiceClass::interactiveVideo, std::move(resolver));
    }

    void pairClient() {
        const Bytes key = clientKey.publicKey();
        store->save(security::PairedPeer{{key}, {security::sha256(key)}, "phone", platform::Date{0}});
    }

    // Runs `work` on the host's transport queue and waits for it.
    template <typename Work>
    auto onHostQueue(Work work) {
        decltype(work()) result{};
        hostQueue->runSync([&] { result = work(); });
        return result;
    }

    std::shared_ptr<platform::AsioSerialQueue> hostQueue =
        std::make_shared<platform::AsioSerialQueue>("druvel.transport.host");
    std::shared_ptr<SerialQueueTransportExecutor> hostExecutor;
    security::StaticKeyPair hostKey = security::StaticKeyPair::generate();
    security::StaticKeyPair clientKey = security::StaticKeyPair::generate();
    std::shared_ptr<security::InMemoryPairedPeerStore> store;
    std::shared_ptr<RecordingAdvertiser> advertiser = std::make_shared<RecordingAdvertiser>();
    std::shared_ptr<protocol::BinaryMessageCodec> messageCodec = std::make_shared<protocol::BinaryMessageCodec>();
    std::shared_ptr<protocol::BinaryVideoFrameMetadataCodec> metadataCodec =
        std::make_shared<protocol::BinaryVideoFrameMetadataCodec>();
};

} // namespace druvel::transport::test
