#include "transport/UDPTransportSession.h"

#include "transport/VideoFrameSerializer.h"

#include <exception>
#include <type_traits>
#include <utility>

namespace druvel::transport {

namespace {

bool isReliable(protocol::ChannelID channel) {
    return protocol::deliveryMode(channel) == protocol::DeliveryMode::reliableOrdered;
}

bool isSheddable(const UDPTransportSession::Event& event) {
    return std::holds_alternative<UDPTransportSession::Event::Frame>(event.value) ||
           std::holds_alternative<UDPTransportSession::Event::Stats>(event.value);
}

} // namespace

std::shared_ptr<UDPTransportSession> UDPTransportSession::make(SessionCore::Parameters parameters,
                                                               std::shared_ptr<TransportExecutor> executor,
                                                               std::optional<std::string> remoteHostName) {
    std::shared_ptr<UDPTransportSession> session(
        new UDPTransportSession(std::move(parameters), std::move(executor), std::move(remoteHostName)));
    session->core_->setSink(session);
    // The owner gets the session before the core starts and first reports its state: the endpoint the
    // handshake's path resolved to is known already and must be readable from the first moment.
    session->refreshResolvedEndpoint();
    return session;
}

UDPTransportSession::UDPTransportSession(SessionCore::Parameters parameters,
                                         std::shared_ptr<TransportExecutor> executor,
                                         std::optional<std::string> remoteHostName)
    : remoteStaticKey_(parameters.result.remoteStaticKey),
      handshakeHash_(parameters.result.handshakeHash),
      remoteHostName_(std::move(remoteHostName)),
      localIndex_(parameters.localIndex),
      peerIndex_(parameters.peerIndex),
      executor_(std::move(executor)),
      messageCodec_(parameters.messageCodec),
      metadataCodec_(parameters.metadataCodec),
      maxBufferedEvents_(parameters.configuration.maxBufferedEvents) {
    core_ = std::make_shared<SessionCore>(std::move(parameters), executor_);
}

UDPTransportSession::~UDPTransportSession() {
    // The owner may drop the last reference on its own thread; the core and its timer belong to the
    // transport queue, so they end there.
    if (core_ && executor_) {
        executor_->async([core = std::move(core_)]() mutable { core.reset(); });
    }
}

// --- owner's side ---

void UDPTransportSession::setDelegate(const std::shared_ptr<TransportSessionDelegate>& delegate,
                                      std::shared_ptr<platform::SerialQueue> queue) {
    std::lock_guard guard(lock_);
    shared_.queue = std::move(queue);
    shared_.delegate = delegate;
    shared_.hasDelegate = delegate != nullptr;
    if (!delegate) {
        return;
    }
    std::deque<Event> taken = std::exchange(shared_.buffered, {});
    if (!shared_.queue) {
        return;
    }
    // Handed over before the lock is released, so that an event the transport queue records meanwhile
    // queues up behind them instead of overtaking them. Posting runs no callback.
    for (Event& event : taken) {
        handOver(std::move(event), delegate, *shared_.queue);
    }
}

void UDPTransportSession::send(const protocol::SessionMessage& message) {
    const protocol::ChannelID channel = protocol::channel(message);
    Bytes bytes;
    try {
        bytes = messageCodec_->encode(message);
    } catch (const std::exception&) {
        executor_->async([self = shared_from_this()] { self->countDropped(); });
        return;
    }
    if (!isReliable(channel)) {
        executor_->async([self = shared_from_this(), bytes = std::move(bytes), channel]() mutable {
            if (self->core_->isClosed()) {
                self->countDropped();
                return;
            }
            self->core_->send(std::move(bytes), channel);
        });
        return;
    }
    const bool accepted = bytes.size() <= SessionCore::maxReliableMessageSize;
    const bool queued = accepted && core_->unsent().enqueue(std::move(bytes), channel);
    executor_->async([self = shared_from_this(), accepted, queued] {
        if (accepted && !queued) {
            self->countDropped(); // the outbox had closed
            return;
        }
        self->core_->reliableEnqueued(accepted);
    });
}

void UDPTransportSession::sendVideoFrame(const protocol::EncodedVideoFrame& frame) {
    Bytes serialized;
    try {
        serialized = VideoFrameSerializer::serialize(frame, *metadataCodec_);
    } catch (const std::exception&) {
        executor_->async([self = shared_from_this()] { self->countDropped(); });
        return;
    }
    executor_->async(
        [self = shared_from_this(), serialized = std::move(serialized), metadata = frame.metadata]() mutable {
            if (self->core_->isClosed()) {
                self->countDropped();
                return;
            }
            self->core_->enqueueVideoFrame(std::move(serialized), metadata);
        });
}

void UDPTransportSession::setFECRatio(double ratio) {
    executor_->async([self = shared_from_this(), ratio] { self->core_->setFECRatio(ratio); });
}

void UDPTransportSession::markPeerPaired() {
    executor_->async([self = shared_from_this()] { self->core_->markPeerPaired(); });
}

void UDPTransportSession::markPairingBegun() {
    executor_->async([self = shared_from_this()] { self->core_->markPairingBegun(); });
}

void UDPTransportSession::close(protocol::GoodbyeReason reason) {
    executor_->async([self = shared_from_this(), reason] { self->core_->close(reason); });
}

void UDPTransportSession::handleNetworkChange() {
    executor_->async([self = shared_from_this()] { self->core_->handleNetworkChange(); });
}

std::int64_t UDPTransportSession::unsentByteCount(protocol::ChannelID channel) {
    return isReliable(channel) ? core_->unsent().unsentBytes(channel) : 0;
}

std::int64_t UDPTransportSession::discardUnsent(protocol::ChannelID channel) {
    return isReliable(channel) ? core_->unsent().discard(channel) : 0;
}

std::optional<protocol::HostEndpoint> UDPTransportSession::resolvedEndpoint() const {
    std::lock_guard guard(lock_);
    return shared_.resolvedEndpoint;
}

TransportState UDPTransportSession::state() const {
    std::lock_guard guard(lock_);
    return shared_.state;
}

std::optional<TransportStats> UDPTransportSession::stats() const {
    std::lock_guard guard(lock_);
    return shared_.stats;
}

TransportDiagnostics UDPTransportSession::diagnostics() const {
    std::lock_guard guard(lock_);
    return shared_.diagnostics;
}

std::size_t UDPTransportSession::bufferedEventCount() const {
    std::lock_guard guard(lock_);
    return shared_.buffered.size();
}

void UDPTransportSession::readStatistics(
    std::function<void(const TransportStats&, const TransportDiagnostics&)> completion) {
    executor_->async([self = shared_from_this(), completion = std::move(completion)]() mutable {
        self->core_->reportStatistics(std::move(completion));
    });
}

void UDPTransportSession::countDropped() {
    core_->countDroppedMessage();
    if (core_->isClosed()) {
        // No statistics report follows a close: keep the readable diagnostics current.
        std::lock_guard guard(lock_);
        shared_.diagnostics.messagesDropped += 1;
    }
}

// --- the core's side ---

void UDPTransportSession::refreshResolvedEndpoint() {
    const auto* reporting = dynamic_cast<const ResolvedEndpointReporting*>(core_->currentPath().get());
    if (!reporting) {
        return;
    }
    if (std::optional<protocol::HostEndpoint> endpoint = reporting->resolvedEndpoint()) {
        std::lock_guard guard(lock_);
        shared_.resolvedEndpoint = std::move(endpoint);
    }
}

void UDPTransportSession::reportState(const TransportState& state) {
    refreshResolvedEndpoint();
    emit(Event{Event::State{state}});
}

void UDPTransportSession::reportMessage(const protocol::SessionMessage& message) {
    emit(Event{Event::Message{message}});
}

void UDPTransportSession::reportVideoFrame(const protocol::EncodedVideoFrame& frame, const FrameReceiveTiming& timing) {
    emit(Event{Event::Frame{frame, timing}});
}

void UDPTransportSession::reportLostFrame(protocol::FrameNumber frameNumber, protocol::StreamID stream) {
    emit(Event{Event::Lost{frameNumber, stream}});
}

void UDPTransportSession::reportStats(const TransportStats& stats, const TransportDiagnostics& diagnostics) {
    {
        std::lock_guard guard(lock_);
        shared_.diagnostics = diagnostics;
    }
    refreshResolvedEndpoint();
    emit(Event{Event::Stats{stats}});
}

void UDPTransportSession::emit(Event event) {
    std::shared_ptr<platform::SerialQueue> queue;
    std::shared_ptr<TransportSessionDelegate> delegate;
    {
        std::lock_guard guard(lock_);
        delegate = record(event, queue);
    }
    if (delegate) {
        handOver(std::move(event), std::move(delegate), *queue);
    }
}

std::shared_ptr<TransportSessionDelegate> UDPTransportSession::record(Event& event,
                                                                      std::shared_ptr<platform::SerialQueue>& queue) {
    if (const auto* state = std::get_if<Event::State>(&event.value)) {
        shared_.state = state->state;
    } else if (const auto* stats = std::get_if<Event::Stats>(&event.value)) {
        shared_.stats = stats->stats;
    }
    if (shared_.hasDelegate) {
        std::shared_ptr<TransportSessionDelegate> delegate = shared_.delegate.lock();
        if (!delegate || !shared_.queue) {
            return nullptr;
        }
        queue = shared_.queue;
        return delegate;
    }
    const bool full = static_cast<std::int64_t>(shared_.buffered.size()) >= maxBufferedEvents_;
    shared_.buffered.push_back(std::move(event));
    if (full) {
        auto victim = shared_.buffered.begin();
        for (auto it = shared_.buffered.begin(); it != shared_.buffered.end(); ++it) {
            if (isSheddable(*it)) {
                victim = it;
                break;
            }
        }
        shared_.buffered.erase(victim);
    }
    return nullptr;
}

void UDPTransportSession::handOver(Event event, std::shared_ptr<TransportSessionDelegate> delegate,
                                   platform::SerialQueue& queue) {
    executor_->deliver(queue, [self = shared_from_this(), delegate = std::move(delegate), event = std::move(event)] {
        self->deliverToDelegate(event, *delegate);
    });
}

void UDPTransportSession::deliverToDelegate(const Event& event, TransportSessionDelegate& delegate) {
    const std::shared_ptr<TransportSession> session = shared_from_this();
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Event::State>) {
                delegate.didChangeState(session, e.state);
            } else if constexpr (std::is_same_v<E, Event::Message>) {
                delegate.didReceiveMessage(session, e.message);
            } else if constexpr (std::is_same_v<E, Event::Frame>) {
                delegate.didReceiveVideoFrame(session, e.frame, e.timing);
            } else if constexpr (std::is_same_v<E, Event::Lost>) {
                delegate.didLoseVideoFrame(session, e.frameNumber, e.stream);
            } else {
                delegate.didUpdateStats(session, e.stats);
            }
        },
        event.value);
}

} // namespace druvel::transport
