#include "security/PairingHostStateMachine.h"

#include "security/Digests.h"
#include "security/PairingError.h"

#include <optional>
#include <utility>

namespace druvel::security {

using protocol::PairingBegin;
using protocol::PairingCommit;
using protocol::PairingOutcome;
using protocol::PairingResult;
using protocol::PairingReveal;
using protocol::SessionMessage;

PairingHostStateMachine::PairingHostStateMachine(PairingContext ctx, std::string hostName,
                                                 std::shared_ptr<SecureRandomSource> random,
                                                 std::function<platform::Date()> now)
    : ctx_(std::move(ctx)), hostName_(std::move(hostName)), random_(std::move(random)), now_(std::move(now)) {}

PairingStep PairingHostStateMachine::begin() {
    if (!std::holds_alternative<Idle>(phase_)) {
        throw PairingError(PairingError::Case::alreadyStarted);
    }
    ctx_.validate();
    phase_ = AwaitingBegin{};
    return PairingStep::send();
}

PairingStep PairingHostStateMachine::handle(const SessionMessage& message) {
    if (std::holds_alternative<Idle>(phase_)) {
        throw PairingError(PairingError::Case::notStarted);
    }
    if (std::holds_alternative<Done>(phase_)) {
        throw PairingError(PairingError::Case::finished);
    }
    if (const auto* result = std::get_if<PairingResult>(&message)) {
        if (result->outcome != PairingOutcome::success) {
            // The client gave up or found a mismatch: whatever it says, this side ends with
            // codeMismatch and sends nothing back.
            phase_ = Done{};
            return PairingStep::failed(PairingOutcome::codeMismatch, {});
        }
        // Only the host announces success.
        return mismatch();
    }
    if (const auto* begin = std::get_if<PairingBegin>(&message)) {
        return onBegin(*begin);
    }
    if (const auto* commit = std::get_if<PairingCommit>(&message)) {
        return onCommit(*commit);
    }
    if (const auto* reveal = std::get_if<PairingReveal>(&message)) {
        return onReveal(*reveal);
    }
    // Not a pairing message: not this machine's business.
    return PairingStep::send();
}

PairingStep PairingHostStateMachine::onBegin(const PairingBegin& message) {
    if (!std::holds_alternative<AwaitingBegin>(phase_)) {
        return mismatch();
    }
    clientName_ = message.clientName;
    Commit commit = makeCommit(0);
    phase_ = AwaitingClientCommit{0, std::move(commit.nonce)};
    return PairingStep::send({PairingCommit{0, std::move(commit.commitment)}});
}

PairingStep PairingHostStateMachine::onCommit(const PairingCommit& message) {
    auto* awaiting = std::get_if<AwaitingClientCommit>(&phase_);
    if (awaiting == nullptr || message.round != awaiting->round ||
        message.commitment.size() != pairingCommitmentLength) {
        return mismatch();
    }
    const std::uint8_t round = awaiting->round;
    // Revealing the nonce makes it public; the phase's copy is wiped as the phase moves on.
    const ByteView nonce = awaiting->nonce.view();
    SessionMessage reveal = PairingReveal{round, Bytes(nonce.begin(), nonce.end())};
    phase_ = AwaitingClientReveal{round, message.commitment};
    return PairingStep::send({std::move(reveal)});
}

PairingStep PairingHostStateMachine::onReveal(const PairingReveal& message) {
    const auto* awaiting = std::get_if<AwaitingClientReveal>(&phase_);
    if (awaiting == nullptr || message.round != awaiting->round) {
        return mismatch();
    }
    const std::uint8_t round = awaiting->round;
    if (!verifyPairingCommitment(ctx_, PairingSide::client, round, awaiting->clientCommitment, message.nonce)) {
        return mismatch();
    }
    if (round + 1 < pairingRoundCount) {
        const auto next = static_cast<std::uint8_t>(round + 1);
        Commit commit = makeCommit(next);
        phase_ = AwaitingClientCommit{next, std::move(commit.nonce)};
        return PairingStep::send({PairingCommit{next, std::move(commit.commitment)}});
    }
    phase_ = Done{};
    const platform::Date pairedAt = now_();
    const platform::Date lastSeen = now_();
    PairedPeer peer{ctx_.remoteKey, protocol::DeviceFingerprint{sha256(ctx_.remoteKey.rawRepresentation)},
                    clientName_, pairedAt, lastSeen};
    return PairingStep::completed(std::move(peer), {PairingResult{PairingOutcome::success, hostName_}});
}

PairingHostStateMachine::Commit PairingHostStateMachine::makeCommit(std::uint8_t round) {
    PairingNonce nonce = drawPairingNonce(*random_);
    Bytes commitment = pairingCommitment(ctx_, PairingSide::host, round, nonce);
    return Commit{std::move(nonce), std::move(commitment)};
}

PairingStep PairingHostStateMachine::mismatch() {
    phase_ = Done{};
    return PairingStep::failed(PairingOutcome::codeMismatch, {PairingResult{PairingOutcome::codeMismatch, std::nullopt}});
}

} // namespace druvel::security
