#pragma once

#include "platform/Bytes.h"
#include "platform/SerialQueue.h"
#include "protocol/BinaryMessageCodec.h"
#include "protocol/BinaryVideoFrameMetadataCodec.h"
#include "protocol/GoodbyeReason.h"
#include "security/NoiseHandshakeFactory.h"
#include "security/PeerAuthorizer.h"
#include "security/StaticKeyPair.h"
#include "tests/support/FakeDatagramPath.h"
#include "tests/support/LossyLink.h"
#include "tests/support/ManualExecutor.h"
#include "transport/SerialQueueTransportExecutor.h"
#include "transport/TransportClientEngine.h"
#include "transport/TransportConfiguration.h"
#include "transport/TransportHostEngine.h"
#include "transport/UDPTransportSession.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace druvel::testsupport {

// The host's real transport (handshake engine, Noise, session cores) and any number of devices with
// the real client engine, all on the queues of one ManualExecutor and joined by seeded simulated
// links, one per direction per device. Every session the host engine completes is handed to
// `onSession` on the host's transport queue, as a listener hands it to its owner; a test passes it on
// to the session controller (FakeTransportListener::accept).
class SimulatedHostTransport {
public:
    using OnSession = std::function<void(const std::shared_ptr<transport::UDPTransportSession>& session)>;

    struct Options {
        std::string hostName = "Studio";
        transport::TransportConfiguration configuration;
        transport::LinkProfile link{.delay = 5000}; // both directions, for every device
        std::uint64_t seed = 1;
    };

    // One device's connection attempt: its engine, its path to the host and the host's path to it.
    class Device {
    public:
        // The completed session, none while connecting or when the attempt failed.
        std::shared_ptr<transport::UDPTransportSession> session() const;
        // The reason there is no session, once the attempt failed.
        std::optional<transport::TransportConnectError> failure() const;
        bool isFinished() const { return outcome_.has_value(); }
        // Everything the host sent to this device.
        const FakeDatagramPath& fromHost() const { return *toDevicePath_; }
        // Everything this device sent towards the host, as it sent it (those loseToHost drops too).
        const FakeDatagramPath& toHost() const { return *toHostPath_; }

        const security::StaticKeyPair& key() const { return key_; }
        // Datagrams of the device's for which `lose` says so never reach the host (on the host's queue
        // or the device's, as the device sends).
        void loseToHost(std::function<bool(const Bytes&)> lose) { loseToHost_ = std::move(lose); }

    private:
        friend class SimulatedHostTransport;
        explicit Device(security::StaticKeyPair key) : key_(std::move(key)) {}

        security::StaticKeyPair key_;
        std::shared_ptr<platform::SerialQueue> queue_;
        std::shared_ptr<transport::SerialQueueTransportExecutor> executor_;
        std::shared_ptr<FakeDatagramPath> toHostPath_; // the device's path to the host
        std::shared_ptr<FakeDatagramPath> toDevicePath_; // the host's path to the device
        std::unique_ptr<transport::LossyLink> toHost_;
        std::unique_ptr<transport::LossyLink> toDevice_;
        std::shared_ptr<transport::TransportClientEngine> engine_;
        std::optional<transport::TransportClientEngine::Outcome> outcome_;
        std::function<bool(const Bytes&)> loseToHost_;
    };

    SimulatedHostTransport(ManualExecutor& executor, security::StaticKeyPair hostKey,
                           std::shared_ptr<security::PeerAuthorizer> authorizer, OnSession onSession,
                           Options options);
    ~SimulatedHostTransport();

    SimulatedHostTransport(const SimulatedHostTransport&) = delete;
    SimulatedHostTransport& operator=(const SimulatedHostTransport&) = delete;

    // Starts a device's connection: IK when it knows the host's key, else XX. `onConnected` runs on
    // the device's transport queue when the attempt ends, with the session when there is one; set the
    // session's delegate there so that no event waits. `endpoint` is where the host sees the device
    // ("address:port"); by default every device has an address of its own.
    // `loseToHost`, when given, is the device's loseToHost from its very first datagram on.
    std::shared_ptr<Device> connect(security::StaticKeyPair deviceKey,
                                    std::optional<protocol::StaticPublicKey> knownHostKey,
                                    std::function<void(Device&)> onConnected = {}, std::string endpoint = {},
                                    std::function<bool(const Bytes&)> loseToHost = {});

    // Closes every host session with the reason, on the host's transport queue.
    void closeAll(protocol::GoodbyeReason reason);
    // What a restart of the listener does to the host: every session closed, and a new engine that
    // keeps nothing of the old one but the memory of answered ephemeral keys, as the listener's owner
    // hands the same memory to every listener it makes.
    void restartListener();

    const security::StaticKeyPair& hostKey() const { return hostKey_; }
    transport::TransportHostEngine& hostEngine() { return *hostEngine_; }
    // The host's transport queue, for datagrams a test hands the engine itself.
    const std::shared_ptr<platform::SerialQueue>& hostQueue() const { return hostQueue_; }

private:
    struct Link {
        transport::LossyLink* link = nullptr;
        std::shared_ptr<platform::SerialQueue> queue; // of the receiving side
        std::function<void(const Bytes&)> receive;
        std::set<std::uint64_t> scheduled; // arrival times a delivery is posted for
    };

    void makeHostEngine();
    void carry(Link& link);
    void scheduleDelivery(Link& link);

    ManualExecutor& executor_;
    security::StaticKeyPair hostKey_;
    Options options_;
    std::shared_ptr<protocol::BinaryMessageCodec> messageCodec_ = std::make_shared<protocol::BinaryMessageCodec>();
    std::shared_ptr<protocol::BinaryVideoFrameMetadataCodec> metadataCodec_ =
        std::make_shared<protocol::BinaryVideoFrameMetadataCodec>();
    std::shared_ptr<platform::SerialQueue> hostQueue_;
    std::shared_ptr<transport::SerialQueueTransportExecutor> hostExecutor_;
    std::shared_ptr<security::PeerAuthorizer> authorizer_;
    OnSession onSession_;
    std::shared_ptr<transport::EphemeralKeyMemory> answeredKeys_ = std::make_shared<transport::EphemeralKeyMemory>();
    std::shared_ptr<transport::TransportHostEngine> hostEngine_;
    std::vector<std::shared_ptr<Device>> devices_;
    std::vector<std::unique_ptr<Link>> links_;
    std::uint64_t nextSeed_;
    // Deliveries still posted when this goes away find it expired and do nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace druvel::testsupport
