#include "transport/TransportClientEngine.h"

#include "platform/Saturating.h"
#include "platform/Utf8.h"
#include "protocol/ProtocolVersion.h"
#include "security/NoiseError.h"
#include "security/SystemSecureRandomSource.h"
#include "transport/PacketCodec.h"
#include "transport/PacketKind.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace druvel::transport {

namespace {

// The text form of a handshake error: a NoiseError's case name, else what the exception says.
std::string errorText(const std::exception& error) {
    if (const auto* noise = dynamic_cast<const security::NoiseError*>(&error)) {
        return noise->description();
    }
    return error.what();
}

} // namespace

TransportClientEngine::TransportClientEngine(std::shared_ptr<TransportExecutor> executor,
                                             std::shared_ptr<const security::HandshakeFactory> factory,
                                             std::optional<protocol::StaticPublicKey> expectedHostKey,
                                             std::shared_ptr<const protocol::SessionMessageCoding> messageCodec,
                                             std::shared_ptr<const protocol::VideoFrameMetadataCoding> metadataCodec,
                                             TransportConfiguration config, std::vector<Candidate> candidates,
                                             Completion completion, std::shared_ptr<security::SecureRandomSource> random)
    : executor_(std::move(executor)),
      factory_(std::move(factory)),
      expectedHostKey_(std::move(expectedHostKey)),
      messageCodec_(std::move(messageCodec)),
      metadataCodec_(std::move(metadataCodec)),
      config_(std::move(config)),
      candidates_(std::move(candidates)),
      completion_(std::move(completion)),
      random_(random ? std::move(random) : std::make_shared<security::SystemSecureRandomSource>()) {}

TransportClientEngine::~TransportClientEngine() {
    if (timer_) {
        timer_->cancel();
    }
}

std::uint32_t TransportClientEngine::drawLocalIndex() {
    for (;;) {
        const Bytes bits = random_->randomBytes(4);
        const std::uint32_t r = static_cast<std::uint32_t>(bits[0]) | (static_cast<std::uint32_t>(bits[1]) << 8) |
                                (static_cast<std::uint32_t>(bits[2]) << 16) |
                                (static_cast<std::uint32_t>(bits[3]) << 24);
        if (r != 0) {
            return static_cast<std::uint32_t>(((std::uint64_t{r} * 4'294'967'295ULL) >> 32) + 1);
        }
    }
}

void TransportClientEngine::start() {
    executor_->assertOnQueue();
    if (candidates_.empty()) {
        finish(TransportConnectError::noEndpoints());
        return;
    }
    localIndex_ = drawLocalIndex();
    protocol::HandshakeEnvelope envelope;
    envelope.protocolVersion = protocol::ProtocolVersion::current();
    envelope.pattern = expectedHostKey_ ? protocol::HandshakePattern::ik : protocol::HandshakePattern::xx;
    envelope.messageIndex = 0;
    envelope.senderIndex = localIndex_;
    envelope.receiverIndex = 0;
    // The prologue covers only header bytes, so the template without a Noise message gives the same
    // prologue as the real packet the host will see.
    const Bytes prologue = PacketCodec::handshakePrologue(PacketCodec::encodeHandshake(envelope));
    try {
        std::optional<Bytes> remoteKey;
        if (expectedHostKey_) {
            remoteKey = expectedHostKey_->rawRepresentation;
        }
        state_ = factory_->makeInitiator(remoteKey, prologue);
        envelope.noiseMessage = state_->writeMessage({});
    } catch (const std::exception& error) {
        finish(TransportConnectError::handshakeFailed("initiator: " + errorText(error)));
        return;
    }
    firstMessage_ = PacketCodec::encodeHandshake(envelope);

    std::weak_ptr<TransportClientEngine> weak = weak_from_this();
    timer_ = executor_->makeTimer([weak] {
        if (const auto engine = weak.lock()) {
            engine->onTimer();
        }
    });
    startTime_ = executor_->clock()->now();

    std::vector<std::shared_ptr<DatagramPath>> firstWave;
    for (const Candidate& candidate : candidates_) {
        if (candidate.isLAN) {
            firstWave.push_back(candidate.path);
        }
    }
    if (firstWave.empty()) {
        for (const Candidate& candidate : candidates_) {
            firstWave.push_back(candidate.path);
        }
        delayedStarted_ = true;
    } else {
        delayedStarted_ = firstWave.size() == candidates_.size();
    }
    for (const auto& path : firstWave) {
        startCandidate(path);
    }
    nextRetransmit_ = platform::saturatingAdd(startTime_, config_.handshakeRetransmitInterval);
    schedule();
}

void TransportClientEngine::startCandidate(const std::shared_ptr<DatagramPath>& path) {
    if (std::find(started_.begin(), started_.end(), path) == started_.end()) {
        started_.push_back(path);
        firstSendTimes_[path.get()] = executor_->clock()->now();
    }
    path->send(firstMessage_);
    sendCount_ += 1;
}

void TransportClientEngine::schedule() {
    if (finished_ || !timer_) {
        return;
    }
    std::uint64_t deadline = nextRetransmit_;
    if (!delayedStarted_) {
        deadline = std::min(deadline, platform::saturatingAdd(startTime_, config_.nonLANEndpointDelay));
    }
    deadline = std::min(deadline, platform::saturatingAdd(startTime_, maxAttemptDuration));
    timer_->arm(deadline);
}

void TransportClientEngine::onTimer() {
    if (finished_) {
        return;
    }
    const std::uint64_t now = executor_->clock()->now();
    if (now >= platform::saturatingAdd(startTime_, maxAttemptDuration)) {
        finish(TransportConnectError::timeout());
        return;
    }
    if (!delayedStarted_ && now >= platform::saturatingAdd(startTime_, config_.nonLANEndpointDelay)) {
        delayedStarted_ = true;
        for (const Candidate& candidate : candidates_) {
            if (!candidate.isLAN) {
                startCandidate(candidate.path);
            }
        }
    }
    if (now >= nextRetransmit_) {
        if (retransmits_ >= config_.handshakeMaxRetransmits) {
            finish(TransportConnectError::timeout());
            return;
        }
        retransmits_ += 1;
        for (const auto& path : started_) {
            path->send(firstMessage_);
            sendCount_ += 1;
        }
        nextRetransmit_ = platform::saturatingAdd(now, config_.handshakeRetransmitInterval);
    }
    schedule();
}

void TransportClientEngine::finish(TransportConnectError error) {
    finished_ = true;
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
    state_.reset();
    Completion completion = std::exchange(completion_, nullptr);
    if (completion) {
        completion(Outcome{std::move(error)});
    }
}

void TransportClientEngine::cancel() {
    if (!finished_) {
        finish(TransportConnectError::cancelled());
    }
}

void TransportClientEngine::handleDatagram(ByteView datagram, const std::shared_ptr<DatagramPath>& path) {
    executor_->assertOnQueue();
    if (datagram.empty()) {
        return;
    }
    switch (datagram[0]) {
    case rawValue(PacketKind::retry): {
        if (session_ || finished_) {
            return;
        }
        const std::optional<std::uint16_t> delay = PacketCodec::parseRetry(datagram);
        if (!delay) {
            return;
        }
        // Anyone can send a retry: it may postpone the next pass by at most maxRetryDelay.
        const std::uint64_t honoured = std::min<std::uint64_t>(std::uint64_t{*delay} * 1000, maxRetryDelay);
        nextRetransmit_ = std::max(nextRetransmit_, platform::saturatingAdd(executor_->clock()->now(), honoured));
        schedule();
        return;
    }
    case rawValue(PacketKind::data): {
        const std::optional<PacketHeader> header = PacketCodec::parseDataHeader(datagram);
        if (!header || header->receiverIndex != localIndex_) {
            return;
        }
        if (session_) {
            const std::shared_ptr<SessionCore> core = session_->core();
            core->receive(datagram, header->packetNumber, path);
        } else if (!finished_ && earlyData_.size() < maxEarlyData) {
            earlyData_.push_back(EarlyDatagram{Bytes(datagram.begin(), datagram.end()), *header, path});
        }
        return;
    }
    case rawValue(PacketKind::handshake): {
        protocol::HandshakeEnvelope envelope;
        try {
            envelope = PacketCodec::decodeHandshake(datagram);
        } catch (const std::exception&) {
            return;
        }
        if (envelope.messageIndex != 1 || envelope.receiverIndex != localIndex_) {
            return;
        }
        if (session_) {
            const std::shared_ptr<SessionCore>& core = session_->core();
            if (core->finalHandshake() && core->currentPath()) {
                core->currentPath()->send(core->finalHandshake()->bytes);
            }
            return;
        }
        complete(envelope, path);
        return;
    }
    default:
        return;
    }
}

void TransportClientEngine::complete(const protocol::HandshakeEnvelope& envelope,
                                     const std::shared_ptr<DatagramPath>& path) {
    if (finished_ || !state_) {
        return;
    }
    if (envelope.pattern != state_->pattern()) {
        return;
    }
    const std::uint64_t now = executor_->clock()->now();
    Bytes payload;
    std::optional<Bytes> message3;
    protocol::HandshakeResult result;
    try {
        payload = state_->readMessage(envelope.noiseMessage);
        if (!state_->isComplete()) {
            protocol::HandshakeEnvelope third;
            third.protocolVersion = protocol::ProtocolVersion::current();
            third.pattern = envelope.pattern;
            third.messageIndex = 2;
            third.senderIndex = localIndex_;
            third.receiverIndex = envelope.senderIndex;
            third.noiseMessage = state_->writeMessage({});
            message3 = PacketCodec::encodeHandshake(third);
            path->send(*message3);
        }
        if (!state_->isComplete()) {
            finish(TransportConnectError::handshakeFailed("handshake incomplete"));
            return;
        }
        result = state_->split();
    } catch (const std::exception& error) {
        finish(TransportConnectError::handshakeFailed(errorText(error)));
        return;
    }
    if (expectedHostKey_ && expectedHostKey_->rawRepresentation != result.remoteStaticKey.rawRepresentation) {
        finish(TransportConnectError::handshakeFailed("host key mismatch"));
        return;
    }
    std::optional<std::uint64_t> sample;
    if (sendCount_ == static_cast<std::int64_t>(started_.size())) {
        if (const auto it = firstSendTimes_.find(path.get()); it != firstSendTimes_.end()) {
            sample = now - it->second;
        }
    }
    std::optional<std::string> hostName;
    if (envelope.pattern == protocol::HandshakePattern::xx && !payload.empty() && platform::isValidUtf8(payload)) {
        hostName = std::string(payload.begin(), payload.end());
    }
    std::vector<std::shared_ptr<DatagramPath>> knownPaths = started_;
    for (const Candidate& candidate : candidates_) {
        if (std::find(knownPaths.begin(), knownPaths.end(), candidate.path) == knownPaths.end()) {
            knownPaths.push_back(candidate.path);
        }
    }

    SessionCore::Parameters parameters;
    parameters.role = SessionCore::Role::initiator;
    parameters.localIndex = localIndex_;
    parameters.peerIndex = envelope.senderIndex;
    parameters.result = std::move(result);
    parameters.path = path;
    parameters.knownPaths = std::move(knownPaths);
    parameters.isPeerPaired = envelope.pattern == protocol::HandshakePattern::ik;
    parameters.initialRTTSample = sample;
    parameters.finalHandshakeMessage = message3;
    parameters.configuration = config_;
    parameters.messageCodec = messageCodec_;
    parameters.metadataCodec = metadataCodec_;
    const std::shared_ptr<UDPTransportSession> session =
        UDPTransportSession::make(std::move(parameters), executor_, std::move(hostName));

    session_ = session;
    finished_ = true;
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
    state_.reset();
    Completion completion = std::exchange(completion_, nullptr);
    if (completion) {
        completion(Outcome{session});
    }
    session->core()->start();
    std::vector<EarlyDatagram> early = std::exchange(earlyData_, {});
    for (const EarlyDatagram& entry : early) {
        session->core()->receive(entry.datagram, entry.header.packetNumber, entry.path);
    }
}

} // namespace druvel::transport
