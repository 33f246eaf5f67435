#pragma once

#include "protocol/BinaryMessageCodec.h"
#include "protocol/BinaryVideoFrameMetadataCodec.h"
#include "security/HandshakeFactory.h"
#include "security/PeerAuthorizer.h"
#include "transport/EphemeralKeyMemory.h"
#include "transport/FlowTable.h"
#include "transport/ListenerError.h"
#include "transport/NetworkServiceClass.h"
#include "transport/SerialQueueTransportExecutor.h"
#include "transport/ServiceAdvertiser.h"
#include "transport/TransportConfiguration.h"
#include "transport/TransportHostEngine.h"
#include "transport/TransportListener.h"
#include "transport/UDPDatagramPath.h"
#include "transport/UDPSocket.h"

#include <asio/ip/udp.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace druvel::transport {

// The host's UDP listener: one dual-stack socket on the transport queue's io_context, bound without
// address reuse (a second host on the same port fails instead of sharing it). Datagrams are sorted
// into flows by peer and by the local address they were sent to; each flow is a datagram path that
// answers from that same local address. Every datagram goes to the host handshake engine with its
// path; the engine hands completed handshakes to the owner as sessions.
//
// Datagrams are read in batches, many with one system call, and a wake-up of the socket reads batches
// until the socket is empty or maxDatagramsPerWakeUp have been read, so that other work on the queue
// (a session's sends, timers) gets its turn under a flood. Within a batch, data packets of live
// sessions are handed over first, in their order, then everything else in its order: a session's
// datagrams never wait behind the handshake work of a whole batch. Which datagrams are a live
// session's is decided for the whole batch before any is handed over, so data for a session that a
// handshake of the same batch completes (the packet after an XX message 3, an IK confirmation) keeps
// its place after that handshake.
//
// The advertisement is published through the ServiceAdvertiser while the listener runs.
//
// start, waitUntilReady and boundPort run on the caller's thread and touch only Shared, under its
// lock; everything else runs on the transport queue.
class UDPTransportListener final : public TransportListener,
                                   public std::enable_shared_from_this<UDPTransportListener> {
public:
    // Called once with the bound port, or with the failure (port 0 then).
    using Waiter = std::function<void(std::uint16_t port, std::optional<ListenerError> failure)>;

    struct Shared {
        std::optional<std::uint16_t> port;
        std::optional<std::string> failure;
        std::vector<Waiter> waiters;
        bool started = false;
    };

    // Idle flows kept before a pruning pass (FlowTable).
    static constexpr std::size_t maxIdlePaths = 16;
    // Datagrams read with one system call, and at most per wake-up of the socket.
    static constexpr std::size_t receiveBatch = 64;
    static constexpr std::size_t maxDatagramsPerWakeUp = 4 * receiveBatch;

    // `executor` must run on an AsioSerialQueue: the socket lives on its io_context. `advertiser` may
    // be null (nothing is published). `answeredKeys`, the memory of answered ephemeral keys, is
    // handed to the engine of every start, so that a restart does not make every recording of a
    // paired phone new again; the owner of listeners that replace one another gives them the same one
    // (used on the transport queue only). Null: one of the listener's own.
    UDPTransportListener(std::shared_ptr<const security::HandshakeFactory> factory,
                         std::shared_ptr<security::PeerAuthorizer> authorizer,
                         std::shared_ptr<const protocol::SessionMessageCoding> messageCodec,
                         std::shared_ptr<const protocol::VideoFrameMetadataCoding> metadataCodec, std::string hostName,
                         TransportConfiguration configuration, NetworkServiceClass serviceClass,
                         std::shared_ptr<SerialQueueTransportExecutor> executor,
                         std::shared_ptr<ServiceAdvertiser> advertiser,
                         std::shared_ptr<EphemeralKeyMemory> answeredKeys = nullptr);
    ~UDPTransportListener() override;

    UDPTransportListener(const UDPTransportListener&) = delete;
    UDPTransportListener& operator=(const UDPTransportListener&) = delete;

    // --- TransportListener ---
    void start(std::uint16_t port, std::optional<protocol::BonjourAdvertisement> advertisement,
               OnSession onSession) override;
    void updateAdvertisement(std::optional<protocol::BonjourAdvertisement> advertisement) override;
    std::uint16_t waitUntilReady() override;
    void stop() override;

    // The same without blocking: `waiter` runs at once when the outcome is known, else on the
    // transport queue when it becomes known.
    void waitUntilReady(Waiter waiter);
    std::optional<std::uint16_t> boundPort() const;

    // --- transport queue only: for diagnostics and tests ---
    std::size_t pathCount() const { return paths_.size(); }
    // Looks at flows and at held sessions and handshakes made to keep the flows (FlowTable::steps).
    std::uint64_t pathBookkeepingSteps() const { return paths_.steps(); }
    const std::shared_ptr<TransportHostEngine>& engine() const { return engine_; }
    std::uint64_t truncatedCount() const { return truncatedCount_; }
    // Flows made since the start, for remote endpoints new to the listener.
    std::uint64_t flowsMadeCount() const { return flowsMade_; }
    std::vector<std::string> pathDescriptions() const {
        std::vector<std::string> result;
        for (const auto& [key, path] : paths_.flows()) {
            result.push_back(path->endpointDescription());
        }
        return result;
    }

private:
    using FlowKey = std::pair<asio::ip::udp::endpoint, std::optional<asio::ip::address>>;

    void handleReady(std::uint16_t port);
    void handleFailed(const std::string& description);
    void receiveNext();
    // Reads what the socket holds, batch by batch, up to maxDatagramsPerWakeUp; false when the listener
    // stopped or failed meanwhile (the socket is not waited on again).
    bool receiveWaiting(asio::ip::udp::socket& socket);
    // Hands the datagrams of the batch just read to their flows: live sessions' data first.
    void handleBatch();
    void handleDatagram(const UDPSocket::Received& received, ByteView datagram);
    // The flow of a new remote endpoint, named by `names` when they were made already.
    std::shared_ptr<UDPDatagramPath> handleNewConnection(const FlowKey& key, const UDPSocket::Received& received,
                                                         std::optional<UDPDatagramPath::AcceptedNames> names);
    void removePath(const std::shared_ptr<UDPDatagramPath>& path);
    static void closeSocket(const std::shared_ptr<asio::ip::udp::socket>& socket);

    std::shared_ptr<const security::HandshakeFactory> factory_;
    std::shared_ptr<security::PeerAuthorizer> authorizer_;
    std::shared_ptr<const protocol::SessionMessageCoding> messageCodec_;
    std::shared_ptr<const protocol::VideoFrameMetadataCoding> metadataCodec_;
    std::string hostName_;
    TransportConfiguration configuration_;
    NetworkServiceClass serviceClass_;
    std::shared_ptr<SerialQueueTransportExecutor> executor_;
    std::shared_ptr<ServiceAdvertiser> advertiser_;
    std::shared_ptr<EphemeralKeyMemory> answeredKeys_;

    mutable std::mutex lock_;
    Shared shared_;

    // Transport queue.
    std::shared_ptr<asio::ip::udp::socket> listener_;
    std::shared_ptr<TransportHostEngine> engine_;
    FlowTable<FlowKey, UDPDatagramPath> paths_{maxIdlePaths};
    bool stopped_ = false;
    std::uint64_t truncatedCount_ = 0;
    std::uint64_t flowsMade_ = 0;
    UDPSocket::ReceiveBatch batch_{receiveBatch};
    // Positions in batch_ in the order they are handed over, and those that wait for live sessions'
    // data (kept between batches: nothing is allocated per batch).
    std::vector<std::size_t> order_;
    std::vector<std::size_t> later_;
    UDPSocket::InterfaceNames interfaceNames_;
    // Shared by every flow accepted (made with the first).
    std::shared_ptr<const UDPDatagramPath::Callbacks> flowCallbacks_;
};

} // namespace druvel::transport
