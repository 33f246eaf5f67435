#include "transport/TransportHostEngine.h"

#include "platform/Saturating.h"
#include "platform/Utf8.h"
#include "protocol/ProtocolVersion.h"
#include "security/SystemSecureRandomSource.h"
#include "transport/FrameType.h"
#include "transport/PacketCodec.h"
#include "transport/PacketKind.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>

namespace druvel::transport {

TransportHostEngine::TransportHostEngine(std::shared_ptr<TransportExecutor> executor,
                                         std::shared_ptr<const security::HandshakeFactory> factory,
                                         std::shared_ptr<security::PeerAuthorizer> authorizer,
                                         std::shared_ptr<const protocol::SessionMessageCoding> messageCodec,
                                         std::shared_ptr<const protocol::VideoFrameMetadataCoding> metadataCodec,
                                         std::string hostName, TransportConfiguration config, OnSession onSession,
                                         std::shared_ptr<security::SecureRandomSource> random,
                                         HandshakeAdmission::Budgets budgets,
                                         std::shared_ptr<EphemeralKeyMemory> answeredKeys)
    : executor_(std::move(executor)),
      factory_(std::move(factory)),
      authorizer_(std::move(authorizer)),
      messageCodec_(std::move(messageCodec)),
      metadataCodec_(std::move(metadataCodec)),
      hostName_(std::move(hostName)),
      config_(std::move(config)),
      onSession_(std::move(onSession)),
      random_(random ? std::move(random) : std::make_shared<security::SystemSecureRandomSource>()),
      responses_(maxCachedResponses, maxCachedRefusals),
      admission_(static_cast<std::size_t>(std::max<std::int64_t>(config_.handshakeRateLimitPerSecond, 0)), budgets),
      answeredKeys_(answeredKeys ? std::move(answeredKeys) : std::make_shared<EphemeralKeyMemory>()) {}

std::shared_ptr<UDPTransportSession> TransportHostEngine::session(std::uint32_t localIndex) const {
    const auto it = sessions_.find(localIndex);
    return it == sessions_.end() ? nullptr : it->second;
}

void TransportHostEngine::handleDatagram(ByteView datagram, const std::shared_ptr<DatagramPath>& path) {
    executor_->assertOnQueue();
    if (isStopped_ || datagram.empty()) {
        return;
    }
    switch (datagram[0]) {
    case rawValue(PacketKind::data):
        handleData(datagram, path);
        break;
    case rawValue(PacketKind::handshake):
        if (const auto envelope = readHandshake(datagram)) {
            handleHandshake(*envelope, path);
        }
        break;
    default:
        break; // retries and unknown kinds are not for the host
    }
}

std::optional<PacketCodec::HandshakeView> TransportHostEngine::readHandshake(ByteView datagram) {
    auto envelope = PacketCodec::parseHandshake(datagram);
    if (!envelope || envelope->protocolVersion.major != protocol::ProtocolVersion::current().major) {
        return std::nullopt;
    }
    return envelope;
}

bool TransportHostEngine::acceptsNewFlow(ByteView datagram) {
    executor_->assertOnQueue();
    if (isStopped_ || datagram.empty()) {
        return false;
    }
    bool accepted = false;
    if (datagram[0] == rawValue(PacketKind::data)) {
        // A session moving to a new path, or an IK initiator confirming its keys from another port.
        const std::optional<PacketHeader> header = PacketCodec::parseDataHeader(datagram);
        accepted = header && (sessions_.contains(header->receiverIndex) || unconfirmed_.contains(header->receiverIndex));
    } else if (datagram[0] == rawValue(PacketKind::handshake)) {
        const auto envelope = readHandshake(datagram);
        accepted = envelope && acceptsNewFlow(*envelope);
    }
    if (!accepted) {
        droppedCount_ += 1;
    }
    return accepted;
}

bool TransportHostEngine::acceptsNewFlow(const PacketCodec::HandshakeView& envelope) {
    if (envelope.messageIndex == 0) {
        if (!HandshakeAdmission::isPlausibleFirstMessage(envelope)) {
            return false;
        }
        if (isReplay(envelope)) {
            replayedCount_ += 1;
            return false;
        }
        return true;
    }
    return envelope.messageIndex == 2 && envelope.pattern == protocol::HandshakePattern::xx &&
           pending_.contains(envelope.receiverIndex);
}

bool TransportHostEngine::isForLiveSession(ByteView datagram) const {
    executor_->assertOnQueue();
    if (datagram.empty() || datagram[0] != rawValue(PacketKind::data)) {
        return false;
    }
    const std::optional<PacketHeader> header = PacketCodec::parseDataHeader(datagram);
    return header && sessions_.contains(header->receiverIndex);
}

bool TransportHostEngine::isReplay(const PacketCodec::HandshakeView& envelope) const {
    if (envelope.pattern != protocol::HandshakePattern::ik || !answeredKeys_->contains(envelope.noiseMessage)) {
        return false;
    }
    // A cached reply past its life is gone for this purpose, whether or not a pruning pass has run.
    const CachedResponse* cached = responses_.find(envelope);
    return cached == nullptr || executor_->clock()->now() >= platform::saturatingAdd(cached->created, entryLifetime);
}

void TransportHostEngine::handleData(ByteView datagram, const std::shared_ptr<DatagramPath>& path) {
    const std::optional<PacketHeader> header = PacketCodec::parseDataHeader(datagram);
    if (!header) {
        return;
    }
    if (const auto it = sessions_.find(header->receiverIndex); it != sessions_.end()) {
        const std::shared_ptr<SessionCore> core = it->second->core();
        core->receive(datagram, header->packetNumber, path);
        return;
    }
    const auto it = unconfirmed_.find(header->receiverIndex);
    if (it == unconfirmed_.end()) {
        return;
    }
    if (executor_->clock()->now() >= platform::saturatingAdd(it->second.created, entryLifetime)) {
        eraseUnconfirmed(it);
        return;
    }
    // Key confirmation: only the holder of the session keys can seal this packet.
    if (PacketCodec::exceedsDataDatagramLimit(datagram.size()) ||
        datagram.size() < PacketCodec::dataHeaderSize + PacketCodec::authenticationTagSize) {
        return;
    }
    try {
        (void)it->second.result.receiveCipher->open(datagram.subspan(PacketCodec::dataHeaderSize), header->packetNumber,
                                                    datagram.first(PacketCodec::dataHeaderSize));
    } catch (const std::exception&) {
        return;
    }
    Unconfirmed entry = std::move(it->second);
    eraseUnconfirmed(it);
    const std::uint32_t localIndex = header->receiverIndex;
    createSession(localIndex, entry.peerIndex, std::move(entry.result), path, entry.isPeerPaired, std::nullopt);
    if (const auto session = this->session(localIndex)) {
        session->core()->receive(datagram, header->packetNumber, path);
    }
}

void TransportHostEngine::handleHandshake(const PacketCodec::HandshakeView& envelope,
                                          const std::shared_ptr<DatagramPath>& path) {
    const std::uint64_t now = executor_->clock()->now();
    pruneExpired(now);
    if (envelope.messageIndex == 0) {
        const std::string endpoint = path->endpointDescription();
        const std::string address = path->sourceAddress();
        Sender sender{endpoint, address, {}, path};
        handleFirstMessage(envelope, sender, now);
    } else if (envelope.messageIndex == 2 && envelope.pattern == protocol::HandshakePattern::xx) {
        handleThirdMessage(envelope, path, now);
    }
}

void TransportHostEngine::handleFirstMessageFromNewEndpoint(ByteView datagram, const std::string& endpoint,
                                                             const std::string& address, const MakePath& makePath) {
    executor_->assertOnQueue();
    if (isStopped_ || datagram.empty()) {
        return;
    }
    const auto envelope = readHandshake(datagram);
    if (!envelope || envelope->messageIndex != 0) {
        // Not a first message: as for any handshake datagram from a new endpoint.
        if (envelope && acceptsNewFlow(*envelope)) {
            handleHandshake(*envelope, makePath());
        } else {
            droppedCount_ += 1;
        }
        return;
    }
    const std::uint64_t now = executor_->clock()->now();
    pruneExpired(now);
    Sender sender{endpoint, address, makePath, nullptr};
    handleFirstMessage(*envelope, sender, now);
}

const std::shared_ptr<DatagramPath>& TransportHostEngine::Sender::path() {
    if (!made) {
        made = makePath();
    }
    return made;
}

void TransportHostEngine::handleFirstMessage(const PacketCodec::HandshakeView& envelope, Sender& sender,
                                             std::uint64_t now) {
    if (!HandshakeAdmission::isPlausibleFirstMessage(envelope)) {
        droppedCount_ += 1;
        return;
    }
    // Only a repeat of the same message is answered from the cache, and it counts in the rate window,
    // so the cache cannot be used to reflect replies at a third party; sent anywhere but to the
    // endpoint it was made for, the answer draws on a budget of its own (rule 7). Another first message
    // under the same sender index is a new first message: the index travels in clear, and whoever was
    // answered first under it must not silence the phone's own.
    if (const CachedResponse* cached = responses_.find(envelope)) {
        if (!admission_.admitRepeat(sender.endpoint, sender.address, cached->endpoint == sender.endpoint,
                                    cached->datagrams.size(), now)) {
            sendRetry(sender, now);
            return;
        }
        const std::shared_ptr<DatagramPath>& path = sender.path();
        for (const Bytes& reply : cached->datagrams) {
            path->send(reply);
        }
        // A reply sent again, to the phone or to a copier who may have come before it, makes the
        // handshake's round trip ambiguous: no sample is taken from it.
        if (const auto pending = pending_.find(cached->localIndex); pending != pending_.end()) {
            pending->second.responseSends += 1;
        }
        return;
    }
    // A phone never sends an ephemeral key twice: this one's handshake was answered already.
    if (isReplay(envelope)) {
        droppedCount_ += 1;
        replayedCount_ += 1;
        return;
    }
    // Over its endpoint's rate or its address's share of the work: the retry datagram. Full tables
    // make room.
    if (!admission_.admitFirstMessage(envelope.pattern, sender.endpoint, sender.address, now)) {
        sendRetry(sender, now);
        return;
    }
    respond(envelope, sender, now);
}

void TransportHostEngine::handleThirdMessage(const PacketCodec::HandshakeView& envelope,
                                             const std::shared_ptr<DatagramPath>& path, std::uint64_t now) {
    const auto it = pending_.find(envelope.receiverIndex);
    if (it == pending_.end() || it->second.peerIndex != envelope.senderIndex) {
        return;
    }
    // Both indexes travel in clear: anyone who saw the reply can send a message 3 for it. The entry
    // goes only once the message has authenticated; a read that fails leaves the handshake state as
    // it was (HandshakeState), so the phone's own message 3, or its retransmission, still completes.
    try {
        (void)it->second.state->readMessage(envelope.noiseMessage);
    } catch (const std::exception&) {
        return;
    }
    Pending entry = std::move(it->second);
    erasePending(it);
    protocol::HandshakeResult result;
    try {
        if (!entry.state->isComplete()) {
            return;
        }
        result = entry.state->split();
    } catch (const std::exception&) {
        return;
    }
    std::optional<std::uint64_t> sample;
    if (entry.responseSends == 1) {
        sample = now - entry.created;
    }
    const bool isPeerPaired = authorizer_->isAuthorized(result.remoteStaticKey.rawRepresentation);
    createSession(envelope.receiverIndex, envelope.senderIndex, std::move(result), path, isPeerPaired, sample);
}

void TransportHostEngine::sendRetry(Sender& sender, std::uint64_t now) {
    // Retry datagrams are limited for the whole host: under a flood each would be a send, and toward a
    // spoofed address on the local network a neighbour lookup too. A phone that gets none sends its
    // first message again anyway. A sender that gets none needs no path.
    if (!admission_.admitRetry(now)) {
        withheldRetryCount_ += 1;
        return;
    }
    sender.path()->send(PacketCodec::encodeRetry(config_.retryDelayMilliseconds));
}

std::uint32_t TransportHostEngine::drawLocalIndex() {
    for (;;) {
        const Bytes bits = random_->randomBytes(4);
        const std::uint32_t r = static_cast<std::uint32_t>(bits[0]) | (static_cast<std::uint32_t>(bits[1]) << 8) |
                                (static_cast<std::uint32_t>(bits[2]) << 16) |
                                (static_cast<std::uint32_t>(bits[3]) << 24);
        if (r == 0) {
            continue;
        }
        const auto index = static_cast<std::uint32_t>(((std::uint64_t{r} * 4'294'967'295ULL) >> 32) + 1);
        if (!sessions_.contains(index) && !pending_.contains(index) && !unconfirmed_.contains(index)) {
            return index;
        }
    }
}

bool TransportHostEngine::makeRoom(HandshakeAdmission::Kind kind, const std::string& address, std::uint64_t now,
                                   const Bytes& peer) {
    const std::string peerKey(peer.begin(), peer.end());
    return admission_.makeRoom(
        kind, address, peerKey, now,
        [this](std::uint32_t index) {
            const auto s = session(index);
            return s && s->core()->hasPairingBegun();
        },
        [this](std::uint32_t index, HandshakeAdmission::Kind evicted) { evict(index, evicted); });
}

void TransportHostEngine::hold(std::uint32_t localIndex, HandshakeAdmission::Kind kind,
                               const std::shared_ptr<DatagramPath>& path, std::uint64_t now, const Bytes& peer) {
    admission_.hold(localIndex, kind, path->sourceAddress(), std::string(peer.begin(), peer.end()), now);
}

void TransportHostEngine::evict(std::uint32_t localIndex, HandshakeAdmission::Kind kind) {
    switch (kind) {
    case HandshakeAdmission::Kind::pendingXX:
        if (const auto it = pending_.find(localIndex); it != pending_.end()) {
            responses_.forgetAccepted(localIndex);
            erasePending(it);
        }
        break;
    case HandshakeAdmission::Kind::unconfirmedIK:
        if (const auto it = unconfirmed_.find(localIndex); it != unconfirmed_.end()) {
            responses_.forgetAccepted(localIndex);
            eraseUnconfirmed(it);
        }
        break;
    case HandshakeAdmission::Kind::unpairedSession:
        if (const auto s = session(localIndex)) {
            // Closing runs the core's onClosed hook, which takes the session out of the table.
            s->core()->close(protocol::GoodbyeReason::replacedByNewSession);
            removeSession(localIndex);
        }
        break;
    }
}

void TransportHostEngine::erasePending(std::map<std::uint32_t, Pending>::iterator it) {
    admission_.release(it->first);
    pending_.erase(it);
}

void TransportHostEngine::eraseUnconfirmed(std::map<std::uint32_t, Unconfirmed>::iterator it) {
    admission_.release(it->first);
    unconfirmed_.erase(it);
}

void TransportHostEngine::respond(const PacketCodec::HandshakeView& envelope, Sender& sender, std::uint64_t now) {
    const Bytes prologue = PacketCodec::handshakePrologue(envelope.message);
    std::unique_ptr<security::HandshakeState> state;
    try {
        state = factory_->makeResponder(envelope.pattern, prologue);
        (void)state->readMessage(envelope.noiseMessage);
    } catch (const std::exception&) {
        return;
    }
    const std::uint32_t localIndex = drawLocalIndex();

    bool refused = false;
    Bytes payload;
    if (envelope.pattern == protocol::HandshakePattern::ik) {
        // A state that cannot name the initiator's key proves nothing about it: refused.
        const std::optional<Bytes> remote = state->remoteStaticKey();
        refused = !remote || !authorizer_->isAuthorized(*remote);
        if (refused && !admission_.admitRefusal(now)) {
            sendRetry(sender, now);
            return;
        }
    } else {
        const std::string_view name = platform::truncateUtf8(hostName_, maxHostNameBytes);
        payload.assign(name.begin(), name.end());
    }
    // An answered handshake is held: room among the held ones that are old enough, else the retry
    // datagram (only beyond the budgets).
    const auto kind = envelope.pattern == protocol::HandshakePattern::ik ? HandshakeAdmission::Kind::unconfirmedIK
                                                                         : HandshakeAdmission::Kind::pendingXX;
    const Bytes peer = kind == HandshakeAdmission::Kind::unconfirmedIK && !refused ? *state->remoteStaticKey() : Bytes{};
    if (!refused && !makeRoom(kind, sender.address, now, peer)) {
        sendRetry(sender, now);
        return;
    }
    if (!refused && kind == HandshakeAdmission::Kind::unconfirmedIK) {
        answeredKeys_->remember(envelope.noiseMessage);
    }
    Bytes message;
    try {
        message = state->writeMessage(payload);
    } catch (const std::exception&) {
        return;
    }
    protocol::HandshakeEnvelope replyEnvelope;
    replyEnvelope.protocolVersion = protocol::ProtocolVersion::current();
    replyEnvelope.pattern = envelope.pattern;
    replyEnvelope.messageIndex = 1;
    replyEnvelope.senderIndex = localIndex;
    replyEnvelope.receiverIndex = envelope.senderIndex;
    replyEnvelope.noiseMessage = std::move(message);
    Bytes reply = PacketCodec::encodeHandshake(replyEnvelope);

    if (refused) {
        std::vector<Bytes> datagrams{std::move(reply)};
        if (state->isComplete()) {
            try {
                const protocol::HandshakeResult result = state->split();
                const Bytes frames{rawValue(FrameType::close), protocol::rawValue(protocol::GoodbyeReason::notPaired)};
                if (auto packet = sealPacket(frames, *result.sendCipher, envelope.senderIndex, 0)) {
                    datagrams.push_back(std::move(*packet));
                }
            } catch (const std::exception&) {
                // the reply goes alone
            }
        }
        responses_.store(envelope, CachedResponse{datagrams, now, 0, sender.endpoint, {}});
        const std::shared_ptr<DatagramPath>& path = sender.path();
        for (const Bytes& d : datagrams) {
            path->send(d);
        }
        return;
    }

    responses_.store(envelope, CachedResponse{{reply}, now, localIndex, sender.endpoint, {}});
    const std::shared_ptr<DatagramPath>& path = sender.path();
    path->send(reply);
    if (state->isComplete()) {
        protocol::HandshakeResult result;
        try {
            result = state->split();
        } catch (const std::exception&) {
            return;
        }
        const bool isPeerPaired = authorizer_->isAuthorized(result.remoteStaticKey.rawRepresentation);
        // Held until the initiator's first data packet authenticates: a replayed first message must
        // not make a session, let alone displace the live one.
        hold(localIndex, HandshakeAdmission::Kind::unconfirmedIK, path, now, result.remoteStaticKey.rawRepresentation);
        unconfirmed_[localIndex] = Unconfirmed{std::move(result), envelope.senderIndex, path, now, isPeerPaired};
        return;
    }
    hold(localIndex, HandshakeAdmission::Kind::pendingXX, path, now);
    pending_[localIndex] = Pending{std::move(state), envelope.senderIndex, path, now, 1};
}

void TransportHostEngine::createSession(std::uint32_t localIndex, std::uint32_t peerIndex,
                                        protocol::HandshakeResult result, const std::shared_ptr<DatagramPath>& path,
                                        bool isPeerPaired, std::optional<std::uint64_t> initialRTTSample) {
    SessionCore::Parameters parameters;
    parameters.role = SessionCore::Role::responder;
    parameters.localIndex = localIndex;
    parameters.peerIndex = peerIndex;
    parameters.result = std::move(result);
    parameters.path = path;
    parameters.knownPaths = {path};
    parameters.isPeerPaired = isPeerPaired;
    parameters.initialRTTSample = initialRTTSample;
    parameters.configuration = config_;
    parameters.messageCodec = messageCodec_;
    parameters.metadataCodec = metadataCodec_;
    if (!isPeerPaired) {
        const std::uint64_t now = executor_->clock()->now();
        (void)makeRoom(HandshakeAdmission::Kind::unpairedSession, path->sourceAddress(), now); // sessions always get their room
        hold(localIndex, HandshakeAdmission::Kind::unpairedSession, path, now);
    }
    const std::shared_ptr<UDPTransportSession> session = UDPTransportSession::make(std::move(parameters), executor_);
    std::weak_ptr<TransportHostEngine> weak = weak_from_this();
    session->core()->setOnClosed([weak, localIndex] {
        if (const auto engine = weak.lock()) {
            engine->removeSession(localIndex);
        }
    });
    sessions_[localIndex] = session;
    if (onSession_) {
        onSession_(session);
    }
    session->core()->start();
}

void TransportHostEngine::removeSession(std::uint32_t localIndex) {
    admission_.release(localIndex);
    sessions_.erase(localIndex);
}

void TransportHostEngine::pruneExpired(std::uint64_t now) {
    if (now < platform::saturatingAdd(lastCleanup_, pruneInterval)) {
        return;
    }
    lastCleanup_ = now;
    const auto expired = [now](const auto& entry) { return now >= platform::saturatingAdd(entry.created, entryLifetime); };
    for (auto it = pending_.begin(); it != pending_.end();) {
        const auto next = std::next(it);
        if (expired(it->second)) {
            erasePending(it);
        }
        it = next;
    }
    for (auto it = unconfirmed_.begin(); it != unconfirmed_.end();) {
        const auto next = std::next(it);
        if (expired(it->second)) {
            eraseUnconfirmed(it);
        }
        it = next;
    }
    admission_.trimOld(now, [this](std::uint32_t index, HandshakeAdmission::Kind evicted) { evict(index, evicted); });
    responses_.prune(now, entryLifetime);
    admission_.prune(now);
}

std::optional<Bytes> TransportHostEngine::sealPacket(ByteView frames, const protocol::PacketCipher& cipher,
                                                     std::uint32_t receiverIndex, std::uint64_t packetNumber) {
    Bytes datagram = PacketCodec::encodeDataHeader(receiverIndex, packetNumber);
    try {
        const Bytes sealed = cipher.seal(frames, packetNumber, datagram);
        datagram.insert(datagram.end(), sealed.begin(), sealed.end());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return datagram;
}

void TransportHostEngine::closeAll(protocol::GoodbyeReason reason) {
    executor_->assertOnQueue();
    isStopped_ = true;
    const auto snapshot = sessions_;
    for (const auto& [index, session] : snapshot) {
        if (!session->core()->isClosed()) {
            session->core()->close(reason);
        }
    }
    sessions_.clear();
    pending_.clear();
    unconfirmed_.clear();
    admission_.releaseAll();
}

std::size_t TransportHostEngine::collectPathsInUse(std::unordered_set<const DatagramPath*>& into) const {
    std::size_t steps = 0;
    for (const auto& [index, session] : sessions_) {
        for (const auto& known : session->core()->knownPaths()) {
            into.insert(known.get());
            steps += 1;
        }
    }
    for (const auto& [index, entry] : pending_) {
        into.insert(entry.path.get());
        steps += 1;
    }
    for (const auto& [index, entry] : unconfirmed_) {
        into.insert(entry.path.get());
        steps += 1;
    }
    return steps;
}

} // namespace druvel::transport
