#pragma once

#include "platform/Bytes.h"
#include "platform/Date.h"
#include "security/PairingCommitment.h"
#include "security/PairingContext.h"
#include "security/PairingStateMachine.h"
#include "security/SecureRandomSource.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <variant>

namespace druvel::security {

// The client's side of the pairing exchange (the phone's role; the Mac never runs it). It asks to
// pair, answers each host commitment with its own, checks the host's commitment when the host
// reveals, and reveals its own nonce only after that check passed.
class PairingClientStateMachine final : public PairingStateMachine {
public:
    // Waiting for the host's commitment of `round`.
    struct AwaitingHostCommit {
        std::uint8_t round = 0;
    };
    // Waiting for the host to reveal the nonce of `hostCommitment`; `nonce` opens our own
    // commitment of that round.
    struct AwaitingHostReveal {
        std::uint8_t round = 0;
        Bytes hostCommitment;
        PairingNonce nonce;

        // The nonce stays out of test-failure output.
        friend void PrintTo(const AwaitingHostReveal& phase, std::ostream* out) {
            *out << "awaitingHostReveal(round: " << int(phase.round) << ")";
        }
    };
    struct Idle {};
    // All 20 rounds passed; waiting for the host's pairingResult.
    struct AwaitingResult {};
    struct Done {};
    using Phase = std::variant<AwaitingHostCommit, AwaitingHostReveal, Idle, AwaitingResult, Done>;

    // The name given to the peer record when the host's result carries none.
    static constexpr const char* defaultHostName = "Mac";

    PairingClientStateMachine(PairingContext ctx, std::string clientName, std::string deviceModel,
                              std::shared_ptr<SecureRandomSource> random, std::function<platform::Date()> now);

    PairingClientStateMachine(const PairingClientStateMachine&) = delete;
    PairingClientStateMachine& operator=(const PairingClientStateMachine&) = delete;

    // Checks the context (PairingError on a bad one, the machine stays idle) and sends pairingBegin.
    PairingStep begin() override;
    PairingStep handle(const protocol::SessionMessage& message) override;
    std::string description() const override { return "PairingClientStateMachine"; }

    const Phase& phase() const noexcept { return phase_; }

private:
    PairingStep onCommit(const protocol::PairingCommit& message);
    PairingStep onReveal(const protocol::PairingReveal& message);
    PairingStep onResult(const protocol::PairingResult& message);
    // Ends the exchange after a fault this side detected; the host is told codeMismatch.
    PairingStep mismatch();

    PairingContext ctx_;
    std::string clientName_;
    std::string deviceModel_;
    std::shared_ptr<SecureRandomSource> random_;
    std::function<platform::Date()> now_;
    Phase phase_{Idle{}};
};

} // namespace druvel::security
