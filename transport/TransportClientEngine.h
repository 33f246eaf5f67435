#pragma once

#include "platform/Bytes.h"
#include "protocol/BinaryMessageCodec.h"
#include "protocol/BinaryVideoFrameMetadataCodec.h"
#include "protocol/HandshakeEnvelope.h"
#include "protocol/StaticPublicKey.h"
#include "security/HandshakeFactory.h"
#include "security/HandshakeState.h"
#include "security/SecureRandomSource.h"
#include "transport/DatagramPath.h"
#include "transport/PacketHeader.h"
#include "transport/TransportConfiguration.h"
#include "transport/TransportConnectError.h"
#include "transport/TransportExecutor.h"
#include "transport/TransportTimer.h"
#include "transport/UDPTransportSession.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace druvel::transport {

// The initiator side of the transport: one connection attempt to one host over one or more candidate
// paths. The first handshake message goes to the local-network candidates at once and to the others
// a little later, and again to every started path on each retransmission pass; the first usable reply
// on any path completes the IK or XX handshake. Data packets that overtake the handshake are kept
// (a few) and handed to the session once it starts. The completion is called exactly once, with the
// session or with the reason there is none.
//
// A retry datagram is not authenticated, so its delay is honoured only up to maxRetryDelay, and the
// attempt ends with timeout at maxAttemptDuration whatever retries said.
//
// Everything runs on the transport queue.
class TransportClientEngine : public std::enable_shared_from_this<TransportClientEngine> {
public:
    struct Candidate {
        std::shared_ptr<DatagramPath> path;
        bool isLAN = false;
    };

    using Outcome = std::variant<std::shared_ptr<UDPTransportSession>, TransportConnectError>;
    using Completion = std::function<void(Outcome)>;

    static constexpr std::size_t maxEarlyData = 16;
    static constexpr std::uint64_t maxRetryDelay = 2'000'000;
    static constexpr std::uint64_t maxAttemptDuration = 10'000'000;

    // `random` defaults to the system's secure generator.
    TransportClientEngine(std::shared_ptr<TransportExecutor> executor, std::shared_ptr<const security::HandshakeFactory> factory,
                          std::optional<protocol::StaticPublicKey> expectedHostKey,
                          std::shared_ptr<const protocol::SessionMessageCoding> messageCodec,
                          std::shared_ptr<const protocol::VideoFrameMetadataCoding> metadataCodec,
                          TransportConfiguration config, std::vector<Candidate> candidates, Completion completion,
                          std::shared_ptr<security::SecureRandomSource> random = nullptr);
    ~TransportClientEngine();

    TransportClientEngine(const TransportClientEngine&) = delete;
    TransportClientEngine& operator=(const TransportClientEngine&) = delete;

    void start();
    void handleDatagram(ByteView datagram, const std::shared_ptr<DatagramPath>& path);
    void cancel();

    const std::shared_ptr<UDPTransportSession>& session() const { return session_; }
    const std::vector<std::shared_ptr<DatagramPath>>& started() const { return started_; }
    std::uint32_t localIndex() const { return localIndex_; }
    bool isFinished() const { return finished_; }
    std::int64_t sendCount() const { return sendCount_; }
    std::int64_t retransmits() const { return retransmits_; }
    std::size_t earlyDataCount() const { return earlyData_.size(); }

private:
    struct EarlyDatagram {
        Bytes datagram;
        PacketHeader header;
        std::shared_ptr<DatagramPath> path;
    };

    void finish(TransportConnectError error);
    void startCandidate(const std::shared_ptr<DatagramPath>& path);
    void schedule();
    void onTimer();
    void complete(const protocol::HandshakeEnvelope& envelope, const std::shared_ptr<DatagramPath>& path);
    std::uint32_t drawLocalIndex();

    std::shared_ptr<TransportExecutor> executor_;
    std::shared_ptr<const security::HandshakeFactory> factory_;
    std::optional<protocol::StaticPublicKey> expectedHostKey_;
    std::shared_ptr<const protocol::SessionMessageCoding> messageCodec_;
    std::shared_ptr<const protocol::VideoFrameMetadataCoding> metadataCodec_;
    TransportConfiguration config_;
    std::vector<Candidate> candidates_;
    Completion completion_;
    std::shared_ptr<security::SecureRandomSource> random_;
    std::unique_ptr<security::HandshakeState> state_;
    std::uint32_t localIndex_ = 0;
    Bytes firstMessage_;
    std::vector<std::shared_ptr<DatagramPath>> started_;
    bool delayedStarted_ = false;
    std::uint64_t startTime_ = 0;
    std::map<const DatagramPath*, std::uint64_t> firstSendTimes_;
    std::int64_t sendCount_ = 0;
    std::int64_t retransmits_ = 0;
    std::uint64_t nextRetransmit_ = 0;
    std::shared_ptr<TransportTimer> timer_;
    std::shared_ptr<UDPTransportSession> session_;
    bool finished_ = false;
    std::vector<EarlyDatagram> earlyData_;
};

} // namespace druvel::transport
