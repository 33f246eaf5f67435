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
#include "transport/EphemeralKeyMemory.h"
#include "transport/HandshakeAdmission.h"
#include "transport/HandshakeReplyCache.h"
#include "transport/PacketCodec.h"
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
#include <unordered_set>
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
//   (a recorded first message replayed later gets its reply and nothing more), and a first message
//   whose ephemeral key was answered before, once its reply has left the reply cache, gets nothing at
//   all: no key agreement, no path, no state (EphemeralKeyMemory, kept by whoever makes the engine so
//   that it outlives it);
// - a datagram that fails its read changes no held state: a message 3 or data packet that does not
//   authenticate leaves the handshake it names as it was;
// - a cached reply answers only a repeat of the same message (the bytes the handshake reads; what a
//   datagram carries after them is ignored), repeats count in the endpoint's rate window, and a reply
//   sent to any endpoint but the one it was made for draws on a budget of its own (no unbounded
//   reflection);
// - every table that datagrams can grow is capped, and who is answered and what gives way at a cap is
//   decided by the admission policy (HandshakeAdmission): cheap checks before anything is made, a rate
//   window per endpoint, a budget of handshake work shared by source address and one for recognising
//   paired keys, whose retry datagram is the one answer for lack of capacity, and eviction instead of
//   refusal at every cap, so that an IK initiator whose key is paired is always answered.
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
    };

    // An IK handshake whose reply went out, waiting for the initiator's first data packet to prove it
    // holds the session keys.
    struct Unconfirmed {
        protocol::HandshakeResult result;
        std::uint32_t peerIndex = 0;
        std::shared_ptr<DatagramPath> path;
        std::uint64_t created = 0;
        bool isPeerPaired = false;
    };

    // Fixed lifetimes of the handshake tables, and the pruning interval.
    static constexpr std::uint64_t entryLifetime = 10'000'000;
    static constexpr std::uint64_t pruneInterval = 1'000'000;
    // Host names longer than this are cut at a character boundary in the XX reply.
    static constexpr std::size_t maxHostNameBytes = 64;
    // Caps of the reply cache (the admission policy has the others). At a cap the oldest of its part
    // makes room.
    static constexpr std::size_t maxCachedResponses = 4096; // answers to accepted first messages
    static constexpr std::size_t maxCachedRefusals = 1024; // answers to unpaired IK initiators

    // `random` defaults to the system's secure generator; `budgets` are the handshake work budgets;
    // `answeredKeys` is the memory of answered ephemeral keys, which should outlive the engine (the
    // listener's owner keeps one for every listener it makes): one of the engine's own by default.
    TransportHostEngine(std::shared_ptr<TransportExecutor> executor, std::shared_ptr<const security::HandshakeFactory> factory,
                        std::shared_ptr<security::PeerAuthorizer> authorizer,
                        std::shared_ptr<const protocol::SessionMessageCoding> messageCodec,
                        std::shared_ptr<const protocol::VideoFrameMetadataCoding> metadataCodec, std::string hostName,
                        TransportConfiguration config, OnSession onSession,
                        std::shared_ptr<security::SecureRandomSource> random = nullptr,
                        HandshakeAdmission::Budgets budgets = {},
                        std::shared_ptr<EphemeralKeyMemory> answeredKeys = nullptr);

    void handleDatagram(ByteView datagram, const std::shared_ptr<DatagramPath>& path);
    // Asked before a path is made for a datagram from a remote endpoint that has none: whether the
    // datagram could lead anywhere (a plausible first message, a third message or data packet for a
    // handshake or session that exists). One that could not is dropped and counted here, before any
    // path, window entry or Noise state exists for it.
    bool acceptsNewFlow(ByteView datagram);
    // A datagram from a remote endpoint that has no path yet, known by the text its path would give
    // (DatagramPath::endpointDescription and sourceAddress): handled as handleDatagram would handle it
    // on that path, the path made by `makePath` only once something is sent on it or held with it. A
    // first message that gets nothing (beyond the budgets and the retry budget, a replay, junk) makes
    // no path, so a flood from ever new endpoints costs no flows.
    using MakePath = std::function<std::shared_ptr<DatagramPath>()>;
    void handleFirstMessageFromNewEndpoint(ByteView datagram, const std::string& endpoint, const std::string& address,
                                           const MakePath& makePath);
    // Whether `datagram` is a data packet whose receiver index names a live session (a handshake that
    // is still pending or unconfirmed does not count). Changes nothing, counts nothing.
    bool isForLiveSession(ByteView datagram) const;
    void closeAll(protocol::GoodbyeReason reason);
    // Adds the paths that sessions, pending and unconfirmed handshakes use to `into`; returns the
    // entries it looked at.
    std::size_t collectPathsInUse(std::unordered_set<const DatagramPath*>& into) const;
    std::size_t sessionCount() const { return sessions_.size(); }

    // --- read access for tests and diagnostics ---
    std::size_t pendingCount() const { return pending_.size(); }
    std::size_t unconfirmedCount() const { return unconfirmed_.size(); }
    std::size_t cachedResponseCount() const { return responses_.size(); }
    std::size_t cachedRefusalCount() const { return responses_.refusalCount(); }
    const HandshakeAdmission& admission() const { return admission_; }
    // Datagrams dropped by the cheap checks: first messages no initiator writes, and datagrams from a
    // new endpoint that nothing here could take.
    std::uint64_t droppedCount() const { return droppedCount_; }
    // First messages dropped because their ephemeral key was answered before (among droppedCount).
    std::uint64_t replayedCount() const { return replayedCount_; }
    // Retry datagrams not sent because the host's retry budget was spent.
    std::uint64_t withheldRetryCount() const { return withheldRetryCount_; }
    bool isStopped() const { return isStopped_; }
    std::shared_ptr<UDPTransportSession> session(std::uint32_t localIndex) const;

private:
    // The envelope of a handshake datagram of this protocol version, read in place: the one reading
    // every handshake datagram gets, handed on to everything that looks at it.
    static std::optional<PacketCodec::HandshakeView> readHandshake(ByteView datagram);
    // acceptsNewFlow for a handshake datagram; counts replays, not drops.
    bool acceptsNewFlow(const PacketCodec::HandshakeView& envelope);
    // A first message whose ephemeral key was answered before and whose message the reply cache holds
    // no answer to: a recording played back.
    bool isReplay(const PacketCodec::HandshakeView& envelope) const;
    void handleHandshake(const PacketCodec::HandshakeView& envelope, const std::shared_ptr<DatagramPath>& path);
    void handleThirdMessage(const PacketCodec::HandshakeView& envelope, const std::shared_ptr<DatagramPath>& path,
                            std::uint64_t now);
    void handleData(ByteView datagram, const std::shared_ptr<DatagramPath>& path);
    // Who sent a first message: its endpoint's and address's text, and its path, made on first use
    // for an endpoint that has none yet.
    struct Sender {
        const std::string& endpoint;
        const std::string& address;
        MakePath makePath;
        std::shared_ptr<DatagramPath> made;
        const std::shared_ptr<DatagramPath>& path();
    };
    void handleFirstMessage(const PacketCodec::HandshakeView& envelope, Sender& sender, std::uint64_t now);
    void sendRetry(Sender& sender, std::uint64_t now);
    // Reads and answers a first message the admission let through; the sender's path is made only
    // once something is sent or held.
    void respond(const PacketCodec::HandshakeView& envelope, Sender& sender, std::uint64_t now);

    void pruneExpired(std::uint64_t now);
    // Asks the admission policy for room for one more of `kind` from `address` (false: none
    // could be made).
    bool makeRoom(HandshakeAdmission::Kind kind, const std::string& address, std::uint64_t now,
                  const Bytes& peer = {});
    void hold(std::uint32_t localIndex, HandshakeAdmission::Kind kind, const std::shared_ptr<DatagramPath>& path,
              std::uint64_t now, const Bytes& peer = {});
    // What the admission policy evicts: a pending or unconfirmed handshake (with its cached reply, so
    // that a repeat starts a handshake that can complete) or an unpaired session.
    void evict(std::uint32_t localIndex, HandshakeAdmission::Kind kind);
    void erasePending(std::map<std::uint32_t, Pending>::iterator it);
    void eraseUnconfirmed(std::map<std::uint32_t, Unconfirmed>::iterator it);
    void removeSession(std::uint32_t localIndex);
    std::uint32_t drawLocalIndex();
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
    HandshakeReplyCache responses_;
    HandshakeAdmission admission_;
    std::shared_ptr<EphemeralKeyMemory> answeredKeys_;
    std::uint64_t lastCleanup_ = 0;
    std::uint64_t droppedCount_ = 0;
    std::uint64_t replayedCount_ = 0;
    std::uint64_t withheldRetryCount_ = 0;
    bool isStopped_ = false;
};

} // namespace druvel::transport
