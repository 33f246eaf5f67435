#include "security/PairingClientStateMachine.h"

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

PairingClientStateMachine::PairingClientStateMachine(PairingContext ctx, std::string clientName,
                                                     std::string deviceModel,
                                                     std::shared_ptr<SecureRandomSource> random,
                                                     std::function<platform::Date()> now)
    : ctx_(std::move(ctx)),
      clientName_(std::move(clientName)),
      deviceModel_(std::move(deviceModel)),
      random_(std::move(random)),
      now_(std::move(now)) {}

PairingStep PairingClientStateMachine::begin() {
    if (!std::holds_alternative<Idle>(phase_)) {
        throw PairingError(PairingError::Case::alreadyStarted);
    }
    ctx_.validate();
    phase_ = AwaitingHostCommit{0};
    return PairingStep::send({PairingBegin{clientName_, deviceModel_}});
}

PairingStep PairingClientStateMachine::handle(const SessionMessage& message) {
    if (std::holds_alternative<Idle>(phase_)) {
        throw PairingError(PairingError::Case::notStarted);
    }
    if (std::holds_alternative<Done>(phase_)) {
        throw PairingError(PairingError::Case::finished);
    }
    if (const auto* result = std::get_if<PairingResult>(&message)) {
        return onResult(*result);
    }
    if (const auto* commit = std::get_if<PairingCommit>(&message)) {
        return onCommit(*commit);
    }
    if (const auto* reveal = std::get_if<PairingReveal>(&message)) {
        return onReveal(*reveal);
    }
    if (std::holds_alternative<PairingBegin>(message)) {
        // Only the client begins.
        return mismatch();
    }
    // Not a pairing message: not this machine's business.
    return PairingStep::send();
}

PairingStep PairingClientStateMachine::onCommit(const PairingCommit& message) {
    const auto* awaiting = std::get_if<AwaitingHostCommit>(&phase_);
    if (awaiting == nullptr || message.round != awaiting->round ||
        message.commitment.size() != pairingCommitmentLength) {
        return mismatch();
    }
    const std::uint8_t round = awaiting->round;
    PairingNonce nonce = drawPairingNonce(*random_);
    Bytes commitment = pairingCommitment(ctx_, PairingSide::client, round, nonce);
    phase_ = AwaitingHostReveal{round, message.commitment, std::move(nonce)};
    return PairingStep::send({PairingCommit{round, std::move(commitment)}});
}

PairingStep PairingClientStateMachine::onReveal(const PairingReveal& message) {
    auto* awaiting = std::get_if<AwaitingHostReveal>(&phase_);
    if (awaiting == nullptr || message.round != awaiting->round) {
        return mismatch();
    }
    const std::uint8_t round = awaiting->round;
    if (!verifyPairingCommitment(ctx_, PairingSide::host, round, awaiting->hostCommitment, message.nonce)) {
        // Our nonce of this round stays unrevealed; it is wiped with the phase.
        return mismatch();
    }
    const ByteView nonce = awaiting->nonce.view();
    SessionMessage reveal = PairingReveal{round, Bytes(nonce.begin(), nonce.end())};
    if (round + 1 < pairingRoundCount) {
        phase_ = AwaitingHostCommit{static_cast<std::uint8_t>(round + 1)};
    } else {
        phase_ = AwaitingResult{};
    }
    return PairingStep::send({std::move(reveal)});
}

PairingStep PairingClientStateMachine::onResult(const PairingResult& message) {
    if (std::holds_alternative<AwaitingResult>(phase_)) {
        phase_ = Done{};
        if (message.outcome != PairingOutcome::success) {
            return PairingStep::failed(message.outcome, {});
        }
        const platform::Date pairedAt = now_();
        const platform::Date lastSeen = now_();
        PairedPeer peer{ctx_.remoteKey, protocol::DeviceFingerprint{sha256(ctx_.remoteKey.rawRepresentation)},
                        message.hostName.value_or(defaultHostName), pairedAt, lastSeen};
        return PairingStep::completed(std::move(peer), {});
    }
    if (message.outcome != PairingOutcome::success) {
        // The host reported a failure before the rounds were over: end with what it said.
        phase_ = Done{};
        return PairingStep::failed(message.outcome, {});
    }
    // A success claimed before all 20 rounds passed.
    return mismatch();
}

PairingStep PairingClientStateMachine::mismatch() {
    phase_ = Done{};
    return PairingStep::failed(PairingOutcome::codeMismatch, {PairingResult{PairingOutcome::codeMismatch, std::nullopt}});
}

} // namespace druvel::security
