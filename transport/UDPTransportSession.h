#pragma once

#include "platform/SerialQueue.h"
#include "transport/SessionCore.h"
#include "transport/SessionEventSink.h"
#include "transport/TransportSession.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace druvel::transport {

// The session object around one session core. The owner sends from any thread; reliable messages go
// into the outbox on the caller's thread, everything else is submitted to the transport queue. The
// core reports to this object on the transport queue; each report is recorded (state, statistics and
// diagnostics stay readable) and either posted to the delegate's queue or, while no delegate has been
// installed, buffered up to a limit.
//
// Two locks: the session lock around Shared, and the outbox's own. Neither is held while the other is
// taken, nor while a delegate runs.
class UDPTransportSession final : public TransportSession,
                                  public SessionEventSink,
                                  public std::enable_shared_from_this<UDPTransportSession> {
public:
    struct Event {
        struct State {
            TransportState state;
        };
        struct Message {
            protocol::SessionMessage message;
        };
        struct Frame {
            protocol::EncodedVideoFrame frame;
            FrameReceiveTiming timing;
        };
        struct Lost {
            protocol::FrameNumber frameNumber;
            protocol::StreamID stream;
        };
        struct Stats {
            TransportStats stats;
        };
        std::variant<State, Message, Frame, Lost, Stats> value;
    };

    struct Shared {
        std::weak_ptr<TransportSessionDelegate> delegate;
        std::shared_ptr<platform::SerialQueue> queue;
        bool hasDelegate = false;
        std::deque<Event> buffered;
        TransportState state = TransportState::handshaking();
        std::optional<TransportStats> stats;
        TransportDiagnostics diagnostics;
        std::optional<protocol::HostEndpoint> resolvedEndpoint;
    };

    // Builds the session and its core (not started: the engine starts it once the owner has the
    // session). Call on the transport queue.
    static std::shared_ptr<UDPTransportSession> make(SessionCore::Parameters parameters,
                                                     std::shared_ptr<TransportExecutor> executor,
                                                     std::optional<std::string> remoteHostName = std::nullopt);
    ~UDPTransportSession() override;

    UDPTransportSession(const UDPTransportSession&) = delete;
    UDPTransportSession& operator=(const UDPTransportSession&) = delete;

    // --- TransportSession ---
    const std::optional<protocol::StaticPublicKey>& remoteStaticKey() const override { return remoteStaticKey_; }
    const std::optional<Bytes>& handshakeHash() const override { return handshakeHash_; }
    void setDelegate(const std::shared_ptr<TransportSessionDelegate>& delegate,
                     std::shared_ptr<platform::SerialQueue> queue) override;
    void send(const protocol::SessionMessage& message) override;
    void sendVideoFrame(const protocol::EncodedVideoFrame& frame) override;
    void setFECRatio(double ratio) override;
    void markPeerPaired() override;
    void markPairingBegun() override;
    void close(protocol::GoodbyeReason reason) override;
    std::int64_t unsentByteCount(protocol::ChannelID channel) override;
    std::int64_t discardUnsent(protocol::ChannelID channel) override;
    void handleNetworkChange() override;
    std::optional<protocol::HostEndpoint> resolvedEndpoint() const override;

    // --- SessionEventSink (transport queue) ---
    void reportState(const TransportState& state) override;
    void reportMessage(const protocol::SessionMessage& message) override;
    void reportVideoFrame(const protocol::EncodedVideoFrame& frame, const FrameReceiveTiming& timing) override;
    void reportLostFrame(protocol::FrameNumber frameNumber, protocol::StreamID stream) override;
    void reportStats(const TransportStats& stats, const TransportDiagnostics& diagnostics) override;

    // --- read access (any thread) ---
    TransportState state() const;
    std::optional<TransportStats> stats() const;
    TransportDiagnostics diagnostics() const;
    const std::optional<std::string>& remoteHostName() const { return remoteHostName_; }
    std::uint32_t localIndex() const { return localIndex_; }
    std::uint32_t peerIndex() const { return peerIndex_; }
    std::int64_t maxBufferedEvents() const { return maxBufferedEvents_; }
    // Events waiting for a delegate.
    std::size_t bufferedEventCount() const;

    // Computes statistics and diagnostics now and calls `completion` with them on the transport queue.
    void readStatistics(std::function<void(const TransportStats&, const TransportDiagnostics&)> completion);

    // The core, for the engines (transport queue only).
    const std::shared_ptr<SessionCore>& core() const { return core_; }

private:
    UDPTransportSession(SessionCore::Parameters parameters, std::shared_ptr<TransportExecutor> executor,
                        std::optional<std::string> remoteHostName);

    void emit(Event event);
    // Under the session lock: records the event; returns the delegate to hand it to, if any.
    std::shared_ptr<TransportSessionDelegate> record(Event& event, std::shared_ptr<platform::SerialQueue>& queue);
    void deliverToDelegate(const Event& event, TransportSessionDelegate& delegate);
    void handOver(Event event, std::shared_ptr<TransportSessionDelegate> delegate, platform::SerialQueue& queue);
    void refreshResolvedEndpoint();
    // On the transport queue: something the owner sent could not go out; counted where the owner
    // reads diagnostics even once the session has closed.
    void countDropped();

    std::optional<protocol::StaticPublicKey> remoteStaticKey_;
    std::optional<Bytes> handshakeHash_;
    std::optional<std::string> remoteHostName_;
    std::uint32_t localIndex_;
    std::uint32_t peerIndex_;
    std::shared_ptr<TransportExecutor> executor_;
    std::shared_ptr<SessionCore> core_;
    std::shared_ptr<const protocol::SessionMessageCoding> messageCodec_;
    std::shared_ptr<const protocol::VideoFrameMetadataCoding> metadataCodec_;
    std::int64_t maxBufferedEvents_;

    mutable std::mutex lock_;
    Shared shared_;
};

} // namespace druvel::transport
