#include "tests/support/SimulatedHostTransport.h"

#include <chrono>
#include <utility>

namespace druvel::testsupport {

std::shared_ptr<transport::UDPTransportSession> SimulatedHostTransport::Device::session() const {
    if (!outcome_) {
        return nullptr;
    }
    if (const auto* session = std::get_if<std::shared_ptr<transport::UDPTransportSession>>(&*outcome_)) {
        return *session;
    }
    return nullptr;
}

std::optional<transport::TransportConnectError> SimulatedHostTransport::Device::failure() const {
    if (!outcome_) {
        return std::nullopt;
    }
    if (const auto* error = std::get_if<transport::TransportConnectError>(&*outcome_)) {
        return *error;
    }
    return std::nullopt;
}

SimulatedHostTransport::SimulatedHostTransport(ManualExecutor& executor, security::StaticKeyPair hostKey,
                                               std::shared_ptr<security::PeerAuthorizer> authorizer,
                                               OnSession onSession, Options options)
    : executor_(executor), hostKey_(std::move(hostKey)), options_(std::move(options)), nextSeed_(options_.seed) {
    hostQueue_ = executor_.makeQueue("druvel.transport.host");
    hostExecutor_ = std::make_shared<transport::SerialQueueTransportExecutor>(hostQueue_, executor_.clock());
    authorizer_ = std::move(authorizer);
    onSession_ = std::move(onSession);
    makeHostEngine();
}

void SimulatedHostTransport::makeHostEngine() {
    hostEngine_ = std::make_shared<transport::TransportHostEngine>(
        hostExecutor_, std::make_shared<security::NoiseHandshakeFactory>(hostKey_), authorizer_, messageCodec_,
        metadataCodec_, options_.hostName, options_.configuration, onSession_, nullptr,
        transport::HandshakeAdmission::Budgets{}, answeredKeys_);
}

void SimulatedHostTransport::restartListener() {
    hostQueue_->runSync([this] {
        hostEngine_->closeAll(protocol::GoodbyeReason::hostShuttingDown);
        makeHostEngine();
    });
}

SimulatedHostTransport::~SimulatedHostTransport() {
    // Nothing sent from here on reaches a link that is gone.
    for (const auto& device : devices_) {
        device->toHostPath_->setForward({});
        device->toDevicePath_->setForward({});
    }
    for (const auto& link : links_) {
        link->receive = nullptr;
    }
}

std::shared_ptr<SimulatedHostTransport::Device> SimulatedHostTransport::connect(
    security::StaticKeyPair deviceKey, std::optional<protocol::StaticPublicKey> knownHostKey,
    std::function<void(Device&)> onConnected, std::string endpoint, std::function<bool(const Bytes&)> loseToHost) {
    auto device = std::shared_ptr<Device>(new Device(std::move(deviceKey)));
    Device* raw = device.get();
    raw->loseToHost_ = std::move(loseToHost);
    const std::string number = std::to_string(devices_.size() + 1);
    raw->queue_ = executor_.makeQueue("druvel.transport.device" + number);
    raw->executor_ = std::make_shared<transport::SerialQueueTransportExecutor>(raw->queue_, executor_.clock());
    raw->toHostPath_ = std::make_shared<FakeDatagramPath>("host 192.168.1.10:57890");
    if (endpoint.empty()) {
        endpoint = "device " + number + " 192.168.1.20:5000" + number;
    }
    raw->toDevicePath_ = std::make_shared<FakeDatagramPath>(std::move(endpoint));
    raw->toHostPath_->setClock(executor_.clock());
    raw->toDevicePath_->setClock(executor_.clock());
    raw->toHost_ = std::make_unique<transport::LossyLink>(options_.link, nextSeed_++);
    raw->toDevice_ = std::make_unique<transport::LossyLink>(options_.link, nextSeed_++);

    auto toHost = std::make_unique<Link>();
    toHost->link = raw->toHost_.get();
    toHost->queue = hostQueue_;
    toHost->receive = [this, path = raw->toDevicePath_](const Bytes& datagram) {
        hostEngine_->handleDatagram(datagram, path);
    };
    auto toDevice = std::make_unique<Link>();
    toDevice->link = raw->toDevice_.get();
    toDevice->queue = raw->queue_;
    toDevice->receive = [raw](const Bytes& datagram) {
        if (raw->engine_) {
            raw->engine_->handleDatagram(datagram, raw->toHostPath_);
        }
    };
    Link* toHostLink = toHost.get();
    Link* toDeviceLink = toDevice.get();
    links_.push_back(std::move(toHost));
    links_.push_back(std::move(toDevice));
    raw->toHostPath_->setForward([this, raw, toHostLink](const Bytes& datagram) {
        if (raw->loseToHost_ && raw->loseToHost_(datagram)) {
            return;
        }
        toHostLink->link->send(datagram, executor_.now());
        scheduleDelivery(*toHostLink);
    });
    raw->toDevicePath_->setForward([this, toDeviceLink](const Bytes& datagram) {
        toDeviceLink->link->send(datagram, executor_.now());
        scheduleDelivery(*toDeviceLink);
    });

    raw->engine_ = std::make_shared<transport::TransportClientEngine>(
        raw->executor_, std::make_shared<security::NoiseHandshakeFactory>(raw->key_), std::move(knownHostKey),
        messageCodec_, metadataCodec_, options_.configuration,
        std::vector<transport::TransportClientEngine::Candidate>{{raw->toHostPath_, true}},
        [raw, onConnected = std::move(onConnected)](transport::TransportClientEngine::Outcome outcome) {
            raw->outcome_ = std::move(outcome);
            if (onConnected) {
                onConnected(*raw);
            }
        });
    devices_.push_back(device);
    raw->queue_->runSync([raw] { raw->engine_->start(); });
    return device;
}

void SimulatedHostTransport::closeAll(protocol::GoodbyeReason reason) {
    hostQueue_->runSync([this, reason] { hostEngine_->closeAll(reason); });
}

void SimulatedHostTransport::scheduleDelivery(Link& link) {
    const auto arrival = link.link->nextArrivalTime();
    if (!arrival || !link.scheduled.insert(*arrival).second) {
        return;
    }
    const std::uint64_t now = executor_.now();
    const std::uint64_t delay = *arrival > now ? *arrival - now : 0;
    link.queue->postAfter(std::chrono::microseconds(static_cast<std::int64_t>(delay)), [this, &link, at = *arrival, alive = std::weak_ptr<int>(alive_)] {
        if (alive.expired()) {
            return;
        }
        link.scheduled.erase(at);
        carry(link);
    });
}

void SimulatedHostTransport::carry(Link& link) {
    for (transport::LossyLink::Delivery& delivery : link.link->deliverDue(executor_.now())) {
        if (link.receive) {
            link.receive(delivery.datagram);
        }
    }
    scheduleDelivery(link);
}

} // namespace druvel::testsupport
