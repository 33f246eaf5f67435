#include "security/NoiseHandshakeState.h"

#include "security/Crypto.h"
#include "security/Digests.h"
#include "security/NoiseError.h"

#include <ostream>
#include <utility>

namespace druvel::security {

namespace {

[[noreturn]] void fail(NoiseError::Case errorCase) { throw NoiseError(errorCase); }

void append(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

} // namespace

NoiseHandshakeState::NoiseHandshakeState(protocol::HandshakePattern pattern, bool isInitiator, ByteView prologue,
                                         StaticKeyPair localStaticKey, std::optional<Bytes> remoteStaticKey)
    : NoiseHandshakeState(pattern, isInitiator, prologue, std::move(localStaticKey), std::move(remoteStaticKey),
                          {}) {}

std::unique_ptr<NoiseHandshakeState>
NoiseHandshakeState::makeWithPresetEphemerals(protocol::HandshakePattern pattern, bool isInitiator,
                                              ByteView prologue, StaticKeyPair localStaticKey,
                                              std::optional<Bytes> remoteStaticKey,
                                              std::vector<SecretKey> presetEphemerals) {
    return std::unique_ptr<NoiseHandshakeState>(new NoiseHandshakeState(pattern, isInitiator, prologue,
                                                                        std::move(localStaticKey),
                                                                        std::move(remoteStaticKey),
                                                                        std::move(presetEphemerals)));
}

NoiseHandshakeState::NoiseHandshakeState(protocol::HandshakePattern pattern, bool isInitiator, ByteView prologue,
                                         StaticKeyPair localStaticKey, std::optional<Bytes> remoteStaticKey,
                                         std::vector<SecretKey> presetEphemerals)
    : pattern_(pattern),
      isInitiator_(isInitiator),
      layout_(&NoisePatternLayout::forPattern(pattern)),
      s_(std::move(localStaticKey)),
      presetEphemerals_(std::move(presetEphemerals)) {
    progress_.symmetric = NoiseSymmetricState::init(layout_->protocolName);
    progress_.symmetric.mixHash(prologue);
    if (!layout_->responderPreMessage.empty()) {
        // The responder's static key is known to both sides in advance.
        if (isInitiator_) {
            if (!remoteStaticKey) {
                fail(NoiseError::Case::missingRemoteStaticKey);
            }
            if (!isValidStaticPublicKey(*remoteStaticKey)) {
                fail(NoiseError::Case::invalidRemoteStaticKey);
            }
            progress_.symmetric.mixHash(*remoteStaticKey);
            progress_.rs = std::move(remoteStaticKey);
        } else {
            progress_.symmetric.mixHash(s_.publicKey());
        }
    } else if (remoteStaticKey) {
        fail(NoiseError::Case::unexpectedRemoteStaticKey);
    }
}

bool NoiseHandshakeState::isMyTurn() const {
    if (phase_ != Phase::inProgress) {
        return false;
    }
    const bool initiatorWrites = progress_.messageIndex % 2 == 0;
    return initiatorWrites == isInitiator_;
}

bool NoiseHandshakeState::isComplete() const { return phase_ == Phase::complete || phase_ == Phase::finalized; }

Bytes NoiseHandshakeState::handshakeHash() const {
    const ByteView h = progress_.symmetric.handshakeHash();
    return Bytes(h.begin(), h.end());
}

void NoiseHandshakeState::checkCanExchangeMessage() const {
    switch (phase_) {
    case Phase::complete:
    case Phase::finalized:
        fail(NoiseError::Case::handshakeAlreadyComplete);
    case Phase::failed:
        fail(NoiseError::Case::handshakeFailed);
    case Phase::inProgress:
        break;
    }
}

void NoiseHandshakeState::mixDH(Progress& work, NoiseToken token) const {
    // The initiator always uses its own e for es and its own s for se; the responder the reverse.
    const SecretKey* local = nullptr;
    const Bytes* remote = nullptr;
    const bool ephemeralLocal = token == NoiseToken::ee ||
                                (token == NoiseToken::es && isInitiator_) ||
                                (token == NoiseToken::se && !isInitiator_);
    const bool ephemeralRemote = token == NoiseToken::ee ||
                                 (token == NoiseToken::es && !isInitiator_) ||
                                 (token == NoiseToken::se && isInitiator_);
    if (ephemeralLocal) {
        local = work.e ? &*work.e : nullptr;
    } else {
        local = &s_.privateKey();
    }
    if (ephemeralRemote) {
        remote = work.re ? &*work.re : nullptr;
    } else {
        remote = work.rs ? &*work.rs : nullptr;
    }
    if (local == nullptr || remote == nullptr) {
        fail(NoiseError::Case::missingRemoteStaticKey);
    }
    const SecretKey shared = noiseDH(*local, *remote);
    work.symmetric.mixKey(shared.view());
}

void NoiseHandshakeState::finishMessage(Progress&& work) {
    ++work.messageIndex;
    progress_ = std::move(work);
    if (progress_.messageIndex == layout_->messages.size()) {
        phase_ = Phase::complete;
    }
}

Bytes NoiseHandshakeState::writeMessage(ByteView payload) {
    checkCanExchangeMessage();
    if (!isMyTurn()) {
        fail(NoiseError::Case::notMyTurn);
    }
    Progress work = progress_;
    std::size_t presetsUsed = presetEphemeralsUsed_;
    Bytes out;
    for (NoiseToken token : layout_->messages[work.messageIndex]) {
        switch (token) {
        case NoiseToken::e: {
            SecretKey ephemeral = presetsUsed < presetEphemerals_.size() ? presetEphemerals_[presetsUsed++]
                                                                         : crypto::generateX25519PrivateKey();
            const Bytes publicKey = crypto::x25519PublicKey(ephemeral);
            append(out, publicKey);
            work.symmetric.mixHash(publicKey);
            work.e = std::move(ephemeral);
            break;
        }
        case NoiseToken::s:
            append(out, work.symmetric.encryptAndHash(s_.publicKey()));
            break;
        case NoiseToken::ee:
        case NoiseToken::es:
        case NoiseToken::se:
        case NoiseToken::ss:
            mixDH(work, token);
            break;
        }
    }
    append(out, work.symmetric.encryptAndHash(payload));
    if (out.size() > maxMessageLength) {
        fail(NoiseError::Case::messageTooLarge);
    }
    presetEphemeralsUsed_ = presetsUsed;
    finishMessage(std::move(work));
    return out;
}

Bytes NoiseHandshakeState::readMessage(ByteView message) {
    checkCanExchangeMessage();
    if (isMyTurn()) {
        fail(NoiseError::Case::notMyTurn);
    }
    if (message.size() > maxMessageLength) {
        fail(NoiseError::Case::messageTooLarge);
    }
    Progress work = progress_;
    ByteView rest = message;
    const auto take = [&rest](std::size_t count) {
        if (rest.size() < count) {
            fail(NoiseError::Case::messageTooShort);
        }
        const ByteView taken = rest.first(count);
        rest = rest.subspan(count);
        return taken;
    };
    for (NoiseToken token : layout_->messages[work.messageIndex]) {
        switch (token) {
        case NoiseToken::e: {
            // Not checked here: the next key agreement that uses it refuses a bad key.
            const ByteView remoteEphemeral = take(noiseDHLength);
            work.re = Bytes(remoteEphemeral.begin(), remoteEphemeral.end());
            work.symmetric.mixHash(remoteEphemeral);
            break;
        }
        case NoiseToken::s: {
            const std::size_t length = work.symmetric.cipher.hasKey() ? noiseDHLength + noiseTagLength
                                                                       : noiseDHLength;
            Bytes remoteStatic = work.symmetric.decryptAndHash(take(length));
            if (!isValidStaticPublicKey(remoteStatic)) {
                fail(NoiseError::Case::invalidPublicKey);
            }
            work.rs = std::move(remoteStatic);
            break;
        }
        case NoiseToken::ee:
        case NoiseToken::es:
        case NoiseToken::se:
        case NoiseToken::ss:
            mixDH(work, token);
            break;
        }
    }
    Bytes payload = work.symmetric.decryptAndHash(rest);
    finishMessage(std::move(work));
    return payload;
}

protocol::HandshakeResult NoiseHandshakeState::split() {
    switch (phase_) {
    case Phase::inProgress:
        fail(NoiseError::Case::handshakeNotComplete);
    case Phase::finalized:
        fail(NoiseError::Case::alreadyFinalized);
    case Phase::failed:
        fail(NoiseError::Case::handshakeFailed);
    case Phase::complete:
        break;
    }
    if (!progress_.rs) {
        fail(NoiseError::Case::missingRemoteStaticKey);
    }
    const auto [k1, k2] = noiseHKDF(progress_.symmetric.ck, {});
    auto initiatorToResponder = std::make_shared<const ChaChaPolyPacketCipher>(k1);
    auto responderToInitiator = std::make_shared<const ChaChaPolyPacketCipher>(k2);

    protocol::HandshakeResult result;
    result.sendCipher = isInitiator_ ? initiatorToResponder : responderToInitiator;
    result.receiveCipher = isInitiator_ ? responderToInitiator : initiatorToResponder;
    result.remoteStaticKey = protocol::StaticPublicKey{*progress_.rs};
    result.handshakeHash = handshakeHash();

    // Drop the chaining key, the hash, the handshake cipher and the ephemerals; keep what identifies
    // the peer and the message count.
    Progress fresh;
    fresh.symmetric = NoiseSymmetricState::init(layout_->protocolName);
    fresh.rs = std::move(progress_.rs);
    fresh.messageIndex = progress_.messageIndex;
    progress_ = std::move(fresh);
    phase_ = Phase::finalized;
    return result;
}

std::string NoiseHandshakeState::description() const {
    return "NoiseHandshakeState(" + layout_->protocolName + ", " + (isInitiator_ ? "initiator" : "responder") +
           ", message " + std::to_string(progress_.messageIndex) + ")";
}

std::ostream& operator<<(std::ostream& out, const NoiseHandshakeState& state) { return out << state.description(); }

} // namespace druvel::security
