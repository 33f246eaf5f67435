#pragma once

#include "platform/Bytes.h"
#include "protocol/BinaryMessageCodec.h"
#include "protocol/BinaryVideoFrameMetadataCodec.h"
#include "protocol/GoodbyeReason.h"
#include "protocol/HandshakeEnvelope.h"
#include "protocol/HandshakeResult.h"
#include "security/HandshakeFactory.h"
#include "security/HandshakeState.h"
#include "security/PeerAuthorizer.h"
#include "security/SecureRandomSource.h"
#include "transport/DatagramPath.h"
#include "transport/HandshakeRateLimiter.h"
#include "transport/HandshakeReplyCache.h"
#include "transport/TransportConfiguration.h"
#include "transport/TransportExecutor.h"
#include "transport/UDPTransportSession.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace druvel::transport {

// The responder side of the transport. Every datagram that reaches the host goes through
// handleDatagram with the path it came on: data packets go to the session that owns their receiver
// index, first handshake messages are answered (IK from paired devices, XX from anyone), XX third
// messages complete their pending handshake, and every completed handshake becomes a
// UDPTransportSession handed to the owner before its core starts.
//
// Everything runs on the transport queue; the engine takes no lock.
//
// Beyond the plain protocol, the engine protects the host from what anyone on the network can send:
// - an IK session is handed to the owner only once the initiator's first data packet authenticates
//   (a recorded first message replayed later gets its reply and nothing more);
// - a cached reply answers only a byte-identical repeat, and repeats count in the source's rate
//   window (no unbounded reflection);
// - every table that datagrams can grow is capped, and so are the live unpaired sessions, but a full
//   table never shuts anyone out: reaching a cap evicts the least valuable entry (the oldest refusal,
//   the oldest pending XX handshake of the source address that holds the most, the oldest unconfirmed
//   IK handshake) instead of refusing the newcomer, so an IK initiator whose key is paired is always
//   answered;
// - unpaired state is shared fairly between source addresses (not ports): each address holds a few
//   pending XX handshakes and a few unpaired sessions at most, and over that its own oldest goes;
//   unpaired sessions in which pairing has begun are the last to be evicted;
// - the rate limit counts first messages per source address; a source over its own rate gets the
//   retry datagram, the only answer the engine ever gives for lack of capacity.
class TransportHostEngine : public std::enable_shared_from_this<TransportHostEngine> {
public:
    using OnSession = std::function<void(const std::shared_ptr<UDPTransportSession>& session)>;

    using CachedResponse = HandshakeReplyCache::Entry;

    struct Pending {
        std::unique_ptr<security::HandshakeState> state;
        std::uint32_t peerIndex = 0;
        std::shared_ptr<DatagramPath> path;
        std::uint64_t created = 0;
        std::int64_t responseSends = 1;
        std::string source; // the source address of the first message
        std::uint64_t sequence = 0; // admission order, oldest lowest
    };

    // An IK handshake whose reply went out, waiting for the initiator's first data packet to prove it
    // holds the session keys.
    struct Unconfirmed {
        protocol::HandshakeResult result;
        std::uint32_t peerIndex = 0;
        std::shared_ptr<DatagramPath> path;
        std::uint64_t created = 0;
        bool isPeerPaired = false;
        std::uint64_t sequence = 0; // admission order, oldest lowest
    };

    // Fixed lifetimes of the handshake tables, and the pruning interval.
    static constexpr std::uint64_t entryLifetime = 10'000'000;
    static constexpr std::uint64_t rateWindow = 1'000'000;
    static constexpr std::uint64_t pruneInterval = 1'000'000;
    // Host names longer than this are cut at a character boundary in the XX reply.
    static constexpr std::size_t maxHostNameBytes = 64;
    // Caps of what outside datagrams can grow. At a cap the oldest entry of its kind makes room.
    static constexpr std::size_t maxPendingHandshakes = 1024; // XX pending plus unconfirmed IK
    static constexpr std::size_t maxCachedResponses = 4096; // answers to accepted first messages
    static constexpr std::size_t maxCachedRefusals = 1024; // answers to unpaired IK initiators
    static constexpr std::size_t maxRateLimitedEndpoints = 16384; // source addresses in the rate window
    // Live unpaired sessions plus pending XX handshakes, for all sources together.
    static constexpr std::size_t maxUnpairedSessions = 16;
    // What one source address may hold of them.
    static constexpr std::size_t maxPendingPerAddress = 4;
    static constexpr std::size_t maxUnpairedSessionsPerAddress = 4;

    // `random` defaults to the system's secure generator.
    TransportHostEngine(std::shared_ptr<TransportExecutor> executor, std::shared_ptr<const security::HandshakeFactory> factory,
                        std::shared_ptr<security::PeerAuthorizer> authorizer,
                        std::shared_ptr<const protocol::SessionMessageCoding> messageCodec,
                        std::shared_ptr<const protocol::VideoFrameMetadataCoding> metadataCodec, std::string hostName,
                        TransportConfiguration config, OnSession onSession,
                        std::shared_ptr<security::SecureRandomSource> random = nullptr);

    void handleDatagram(ByteView datagram, const std::shared_ptr<DatagramPath>& path);
    void closeAll(protocol::GoodbyeReason reason);
    bool isPathInUse(const std::shared_ptr<DatagramPath>& path) const;
    std::size_t sessionCount() const { return sessions_.size(); }

    // --- read access for tests and diagnostics ---
    std::size_t pendingCount() const { return pending_.size(); }
    std::size_t unconfirmedCount() const { return unconfirmed_.size(); }
    std::size_t cachedResponseCount() const { return responses_.size(); }
    std::size_t cachedRefusalCount() const { return responses_.refusalCount(); }
    std::size_t rateLimitedEndpointCount() const { return handshakeTimes_.size(); }
    std::size_t pendingCountFrom(const std::string& sourceAddress) const;
    std::size_t unpairedSessionCountFrom(const std::string& sourceAddress) const;
    bool isStopped() const { return isStopped_; }
    std::shared_ptr<UDPTransportSession> session(std::uint32_t localIndex) const;

private:
    void handleHandshake(ByteView datagram, const std::shared_ptr<DatagramPath>& path);
    void handleFirstMessage(ByteView datagram, const protocol::HandshakeEnvelope& envelope,
                            const std::shared_ptr<DatagramPath>& path, std::uint64_t now);
    void handleThirdMessage(const protocol::HandshakeEnvelope& envelope, const std::shared_ptr<DatagramPath>& path,
                            std::uint64_t now);
    void handleData(ByteView datagram, const std::shared_ptr<DatagramPath>& path);
    bool allowHandshake(const std::shared_ptr<DatagramPath>& path, std::uint64_t now);
    void sendRetry(const std::shared_ptr<DatagramPath>& path);
    void respond(ByteView datagram, const protocol::HandshakeEnvelope& envelope,
                 const std::shared_ptr<DatagramPath>& path, std::uint64_t now);
    void pruneExpired(std::uint64_t now);
    // Room for one more pending or unconfirmed handshake, and for one more unpaired handshake of
    // `source`; evicts, never refuses.
    void makeRoomForHandshake();
    void makeRoomForUnpaired(const std::string& source);
    void makeRoomForUnpairedSession(const std::string& source);
    bool evictLeastValuableUnpaired();
    void evictPending(std::map<std::uint32_t, Pending>::iterator it);
    void evictUnconfirmed(std::map<std::uint32_t, Unconfirmed>::iterator it);
    void evictSession(const std::shared_ptr<UDPTransportSession>& session);
    // Live sessions whose peer is not paired, with their source address.
    std::vector<std::pair<std::shared_ptr<UDPTransportSession>, std::string>> unpairedSessions() const;
    void removeSession(std::uint32_t localIndex);
    std::uint32_t drawLocalIndex();
    std::size_t unpairedCount() const;
    void createSession(std::uint32_t localIndex, std::uint32_t peerIndex, protocol::HandshakeResult result,
                       const std::shared_ptr<DatagramPath>& path, bool isPeerPaired,
                       std::optional<std::uint64_t> initialRTTSample);
    static std::optional<Bytes> sealPacket(ByteView frames, const protocol::PacketCipher& cipher,
                                           std::uint32_t receiverIndex, std::uint64_t packetNumber);

    std::shared_ptr<TransportExecutor> executor_;
    std::shared_ptr<const security::HandshakeFactory> factory_;
    std::shared_ptr<security::PeerAuthorizer> authorizer_;
    std::shared_ptr<const protocol::SessionMessageCoding> messageCodec_;
    std::shared_ptr<const protocol::VideoFrameMetadataCoding> metadataCodec_;
    std::string hostName_;
    TransportConfiguration config_;
    OnSession onSession_;
    std::shared_ptr<security::SecureRandomSource> random_;
    std::map<std::uint32_t, std::shared_ptr<UDPTransportSession>> sessions_;
    std::map<std::uint32_t, Pending> pending_;
    std::map<std::uint32_t, Unconfirmed> unconfirmed_;
    std::map<std::uint32_t, std::uint64_t> sessionSequence_; // local index -> admission order
    std::uint64_t nextSequence_ = 0;
    HandshakeReplyCache responses_;
    HandshakeRateLimiter handshakeTimes_;
    std::uint64_t lastCleanup_ = 0;
    bool isStopped_ = false;
};

} // namespace druvel::transport
