#pragma once

// The per-session state machine of the datagram transport, one object per established encrypted
// session, driven only on the transport queue.
//
// Liveness: a session is established until nothing authenticated has arrived for the idle timeout;
// it then recovers, sending keepalives to every known path with a doubling backoff, and closes with a
// timeout when recovery lasts the recovering timeout. Any authenticated packet ends recovery. An
// unpaired peer of the responder is closed when the unpaired-session timeout runs out.
//
// One re-armable timer, armed for the earliest of all deadlines (statistics, acknowledgement, loss,
// pacing, clipboard spacing, keepalive, idle, probing, video receiver, handshake repeat, unpaired
// timeout). Every operation that changes state ends in one tick, which runs what is due, flushes and
// re-arms the timer.
//
// The code is split by concern: SessionCore.cpp (construction, timers, lifecycle),
// SessionCoreSend.cpp (what goes into packets), SessionCoreReceive.cpp (what a packet does) and
// SessionCoreStatistics.cpp (statistics and diagnostics).

#include "platform/Bytes.h"
#include "protocol/BinaryMessageCodec.h"
#include "protocol/BinaryVideoFrameMetadataCodec.h"
#include "protocol/ChannelID.h"
#include "protocol/GoodbyeReason.h"
#include "protocol/HandshakeResult.h"
#include "protocol/MonotonicClock.h"
#include "protocol/PacketCipher.h"
#include "protocol/VideoFrameMetadata.h"
#include "transport/BandwidthEstimator.h"
#include "transport/BulkRateController.h"
#include "transport/DatagramPath.h"
#include "transport/Pacer.h"
#include "transport/PacketNumberRange.h"
#include "transport/RTTEstimator.h"
#include "transport/RateWindow.h"
#include "transport/ReceivedPacketTracker.h"
#include "transport/ReliableReceiver.h"
#include "transport/ReliableRef.h"
#include "transport/ReliableSender.h"
#include "transport/ReplayWindow.h"
#include "transport/SentPacketTracker.h"
#include "transport/SessionEventSink.h"
#include "transport/TransportCloseReason.h"
#include "transport/TransportConfiguration.h"
#include "transport/TransportDiagnostics.h"
#include "transport/TransportExecutor.h"
#include "transport/TransportStats.h"
#include "transport/TransportTimer.h"
#include "transport/UnsentMessageQueue.h"
#include "transport/VideoNACKFrame.h"
#include "transport/VideoReceiver.h"
#include "transport/VideoSender.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace druvel::transport {

class SessionCore : public std::enable_shared_from_this<SessionCore> {
public:
    enum class Role : std::uint8_t { initiator = 0, responder = 1 };

    // Size limits of what waits to be sent.
    static constexpr std::size_t maxReliableMessageSize = 262'144;
    // 1200 bytes of frames - 48 for an acknowledgement - 4 of datagram frame header.
    static constexpr std::size_t maxDatagramMessageSize = 1148;
    static constexpr std::size_t maxQueuedDatagrams = 256;
    // An acknowledgement in front of other frames is at most this long.
    static constexpr std::size_t maxAckSizeInFront = 48;
    static constexpr std::size_t maxKnownPaths = 8;
    static constexpr int maxUrgentPacketsPerFlush = 4096;
    static constexpr int maxBulkPacketsPerFlush = 8;
    static constexpr std::uint64_t notArmed = ~std::uint64_t{0};

    // What a finished handshake gives a new session.
    struct Parameters {
        Role role = Role::responder;
        std::uint32_t localIndex = 0; // the peer writes it as receiver index
        std::uint32_t peerIndex = 0; // written into every data packet header
        protocol::HandshakeResult result;
        std::shared_ptr<DatagramPath> path; // the handshake's path: the current one
        std::vector<std::shared_ptr<DatagramPath>> knownPaths;
        bool isPeerPaired = false;
        std::optional<std::uint64_t> initialRTTSample; // µs
        std::optional<Bytes> finalHandshakeMessage; // repeated until the peer answers (initiator)
        TransportConfiguration configuration;
        std::shared_ptr<const protocol::SessionMessageCoding> messageCodec;
        std::shared_ptr<const protocol::VideoFrameMetadataCoding> metadataCodec;
    };

    struct Life {
        struct Recovering {
            std::int64_t attempt = 1; // number of the next recovery keepalive
            std::uint64_t since = 0; // the recovering timeout counts from here
            std::uint64_t nextKeepalive = 0;
            std::uint64_t backoff = 0; // from that keepalive to the one after it
            bool operator==(const Recovering&) const = default;
        };
        struct Established {
            bool operator==(const Established&) const = default;
        };
        struct Closed {
            bool operator==(const Closed&) const = default;
        };
        std::variant<Recovering, Established, Closed> value;

        template <typename Case>
        bool is() const {
            return std::holds_alternative<Case>(value);
        }
        bool operator==(const Life&) const = default;
    };

    // Path-probing schedule.
    struct Probe {
        std::uint64_t next = 0;
        std::int64_t interval = 0;
        std::int64_t remaining = 0;
    };

    // Repetition schedule of the last handshake message.
    struct FinalHandshake {
        Bytes bytes;
        std::int64_t remaining = 0;
        std::uint64_t next = 0;
    };

    using RefreshPaths = std::function<void(const std::shared_ptr<DatagramPath>& path, bool recovering)>;

    // Arms nothing; start() begins the session.
    SessionCore(Parameters parameters, std::shared_ptr<TransportExecutor> executor);
    ~SessionCore();

    SessionCore(const SessionCore&) = delete;
    SessionCore& operator=(const SessionCore&) = delete;

    // --- owner's hooks (set before start) ---
    void setSink(std::weak_ptr<SessionEventSink> sink) { sink_ = std::move(sink); }
    void setOnClosed(std::function<void()> onClosed) { onClosed_ = std::move(onClosed); }
    void setHotPathProbe(std::function<void(const char*)> probe) { hotPathProbe_ = std::move(probe); }
    void setRefreshPaths(RefreshPaths refresh) { refreshPaths_ = std::move(refresh); }

    // --- lifecycle ---
    void start();
    void tick();
    void timerFired();
    void close(protocol::GoodbyeReason reason);
    void enterClosed(const TransportCloseReason& reason);
    void markPeerPaired();
    // The owner took the unpaired peer's pairing request and began pairing; see hasPairingBegun.
    void markPairingBegun();
    void handleNetworkChange();
    void setFECRatio(double ratio);

    // --- send path ---
    void send(Bytes bytes, protocol::ChannelID channel);
    // A reliable message was put into the outbox on the owner's thread (or refused for its size).
    void reliableEnqueued(bool accepted);
    void enqueueVideoFrame(Bytes serialized, const protocol::VideoFrameMetadata& metadata);
    void flush(std::uint64_t now);

    // --- receive path ---
    // One data datagram addressed to this session (header already parsed) and the path it came on.
    void receive(ByteView datagram, std::uint64_t packetNumber, const std::shared_ptr<DatagramPath>& path);

    // --- statistics ---
    TransportStats makeStats(std::uint64_t now);
    TransportDiagnostics diagnosticsSnapshot() const;
    double lossRate(std::uint64_t now);
    double videoGoodputEstimate() const;
    // Computes both now and hands them to `completion` on the transport queue.
    void reportStatistics(std::function<void(const TransportStats&, const TransportDiagnostics&)> completion);

    // --- read access (transport queue) ---
    Role role() const { return role_; }
    std::uint32_t localIndex() const { return localIndex_; }
    std::uint32_t peerIndex() const { return peerIndex_; }
    const Life& life() const { return life_; }
    bool isClosed() const { return life_.is<Life::Closed>(); }
    bool isPeerPaired() const { return isPeerPaired_; }
    // The owner began pairing with the unpaired peer (markPairingBegun): this session is the last of
    // the unpaired ones to give way at the cap. A pairing message received is not enough, since any
    // device that completes a handshake can send one that the owner then ignores.
    bool hasPairingBegun() const { return hasPairingBegun_; }
    const std::shared_ptr<DatagramPath>& currentPath() const { return currentPath_; }
    const std::vector<std::shared_ptr<DatagramPath>>& knownPaths() const { return knownPaths_; }
    UnsentMessageQueue& unsent() { return unsent_; }
    const TransportConfiguration& configuration() const { return config_; }
    std::uint64_t nextPacketNumber() const { return nextPacketNumber_; }
    std::uint64_t armedDeadline() const { return armedDeadline_; }
    const RTTEstimator& rtt() const { return rtt_; }
    const VideoSender& videoSender() const { return videoSender_; }
    const TransportDiagnostics& counters() const { return diag_; }
    std::size_t queuedDatagrams() const { return datagrams_.size(); }
    // The initiator's last handshake message while it is still being repeated.
    const std::optional<FinalHandshake>& finalHandshake() const { return finalHandshake_; }

    // A message or frame that never reached the send path (it could not be encoded, or the session had
    // closed): counted in messagesDropped.
    void countDroppedMessage() { diag_.messagesDropped += 1; }

private:
    // The packet being assembled: at most 1200 bytes of frames.
    struct PacketBuilder {
        Bytes frames;
        bool ackEliciting = false;
        bool hasContent = false;
        std::vector<ReliableRef> references;

        PacketBuilder();
        std::size_t room() const;
    };

    // The acknowledgement scheduling of the received-packet tracker, put back when a packet that
    // already holds an acknowledgement is dropped unsent: the acknowledgement stays due.
    struct AckSchedule {
        std::optional<std::uint64_t> ackDeadline;
        std::int64_t elicitingSinceAck = 0;
        std::int64_t dataSinceAck = 0;
        bool anySinceAck = false;
    };

    // lifecycle (SessionCore.cpp)
    void armTimer(std::uint64_t now);
    void report(const TransportState& state);
    std::shared_ptr<SessionEventSink> liveSink() const;
    void tickLiveness(std::uint64_t now, bool& closedNow);
    std::optional<std::uint64_t> lossDeadline() const;

    // send path (SessionCoreSend.cpp)
    std::size_t sendPacket(const Bytes& frames, bool ackEliciting, bool tracked, std::vector<ReliableRef> references,
                           std::uint64_t now, bool flushTracking);
    std::optional<Bytes> seal(const Bytes& frames, std::uint64_t packetNumber);
    void appendAck(PacketBuilder& builder, std::uint64_t now, std::size_t maximum);
    AckSchedule ackSchedule() const;
    void restoreAckSchedule(const AckSchedule& schedule);
    bool sendUrgentPacket(std::uint64_t now);
    void appendReliableFragments(protocol::ChannelID channel, PacketBuilder& builder, std::uint64_t packetNumber);
    void appendLatest(protocol::ChannelID channel, PacketBuilder& builder);
    void sendPathProbe(std::uint64_t now);
    void updatePacingRate(std::uint64_t now);
    double bulkAllowance(std::uint64_t now);
    std::uint64_t nextBulkSendTime() const;
    bool hasUrgentWork() const;
    bool hasReliableData(protocol::ChannelID channel) const;
    bool urgentBlocksBulk() const;
    void flushVideo(std::uint64_t now);
    void flushBulk(std::uint64_t now);

    // receive path (SessionCoreReceive.cpp)
    void processAck(std::uint64_t largest, std::uint32_t ackDelay, std::span<const PacketNumberRange> ranges,
                    std::uint64_t now);
    void detectLosses(std::uint64_t now);
    void deliver(ByteView bytes, protocol::ChannelID channel);
    void drainVideoEvents(std::uint64_t now);
    void addKnownPath(const std::shared_ptr<DatagramPath>& path);
    std::optional<VideoFrameInfo> inspectVideoFrame(ByteView serialized) const;

    Role role_;
    std::uint32_t localIndex_;
    std::uint32_t peerIndex_;
    std::shared_ptr<const protocol::PacketCipher> sendCipher_;
    std::shared_ptr<const protocol::PacketCipher> receiveCipher_;
    TransportConfiguration config_;
    std::shared_ptr<TransportExecutor> executor_;
    std::shared_ptr<protocol::MonotonicClock> clock_;
    std::shared_ptr<const protocol::SessionMessageCoding> messageCodec_;
    std::shared_ptr<const protocol::VideoFrameMetadataCoding> metadataCodec_;
    UnsentMessageQueue unsent_;
    std::weak_ptr<SessionEventSink> sink_;
    std::function<void()> onClosed_;
    std::function<void(const char*)> hotPathProbe_;
    RefreshPaths refreshPaths_;
    std::shared_ptr<DatagramPath> currentPath_;
    std::vector<std::shared_ptr<DatagramPath>> knownPaths_;
    Life life_;
    bool isPeerPaired_;
    bool hasPairingBegun_ = false;
    std::uint64_t establishedAt_ = 0;
    std::shared_ptr<TransportTimer> timer_;
    std::uint64_t armedDeadline_ = notArmed;
    std::optional<Probe> probe_;
    std::optional<std::uint64_t> silenceProbedAt_;
    std::uint64_t nextPacketNumber_ = 0;
    ReplayWindow replay_;
    ReceivedPacketTracker received_;
    SentPacketTracker sent_;
    RTTEstimator rtt_;
    std::map<protocol::ChannelID, ReliableSender> reliableSenders_;
    std::map<protocol::ChannelID, ReliableReceiver> reliableReceivers_;
    std::map<protocol::ChannelID, Bytes> latestPending_;
    std::map<protocol::ChannelID, std::uint64_t> latestDeliveredPN_;
    std::deque<std::pair<protocol::ChannelID, Bytes>> datagrams_;
    std::deque<VideoNACKFrame> pendingNACKs_;
    std::optional<protocol::GoodbyeReason> closePending_;
    bool keepalivePending_ = false;
    VideoSender videoSender_;
    VideoReceiver videoReceiver_;
    Pacer pacer_;
    BandwidthEstimator bwe_;
    BulkRateController bulkController_;
    std::uint64_t lastReceiveTime_ = 0;
    std::uint64_t lastElicitingSendTime_ = 0;
    std::uint64_t nextBulkSendTime_ = 0;
    std::uint64_t lastBulkSendTime_ = 0;
    RateWindow videoSentBytes_;
    std::uint64_t nextStatsTime_ = 0;
    std::optional<FinalHandshake> finalHandshake_;
    RateWindow sentBytes_;
    RateWindow receivedBytes_;
    RateWindow sentDataPackets_;
    RateWindow lostPackets_;
    TransportDiagnostics diag_;
};

} // namespace druvel::transport
