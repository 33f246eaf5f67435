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

// The Mac's side of the pairing exchange. Order within each of the 20 rounds: host commit, client
// commit, host reveal, client reveal. The host commits first but reveals only after the client has
// committed, and checks the client's commitment when the client reveals.
class PairingHostStateMachine final : public PairingStateMachine {
public:
    // Waiting for the client's commitment of `round`; `nonce` opens our own commitment of that round.
    struct AwaitingClientCommit {
        std::uint8_t round = 0;
        PairingNonce nonce;

        // The nonce stays out of test-failure output.
        friend void PrintTo(const AwaitingClientCommit& phase, std::ostream* out) {
            *out << "awaitingClientCommit(round: " << int(phase.round) << ")";
        }
    };
    // Waiting for the client to reveal the nonce of its commitment of `round`.
    struct AwaitingClientReveal {
        std::uint8_t round = 0;
        Bytes clientCommitment;
    };
    struct Idle {};
    struct AwaitingBegin {};
    struct Done {};
    using Phase = std::variant<AwaitingClientCommit, AwaitingClientReveal, Idle, AwaitingBegin, Done>;

    // `now` gives the wall-clock date stamped on the new peer record.
    PairingHostStateMachine(PairingContext ctx, std::string hostName, std::shared_ptr<SecureRandomSource> random,
                            std::function<platform::Date()> now);

    PairingHostStateMachine(const PairingHostStateMachine&) = delete;
    PairingHostStateMachine& operator=(const PairingHostStateMachine&) = delete;

    // Checks the context (PairingError on a bad one, the machine stays idle) and waits for the
    // client's pairingBegin; nothing to send yet.
    PairingStep begin() override;
    PairingStep handle(const protocol::SessionMessage& message) override;
    std::string description() const override { return "PairingHostStateMachine"; }

    const Phase& phase() const noexcept { return phase_; }
    // The name the client gave in pairingBegin; empty until it arrives.
    const std::string& clientName() const noexcept { return clientName_; }

private:
    struct Commit {
        PairingNonce nonce;
        Bytes commitment;
    };

    // A fresh nonce and our commitment of round `round` under it.
    Commit makeCommit(std::uint8_t round);
    PairingStep onBegin(const protocol::PairingBegin& message);
    PairingStep onCommit(const protocol::PairingCommit& message);
    PairingStep onReveal(const protocol::PairingReveal& message);
    // Ends the exchange after a fault this side detected; the client is told codeMismatch.
    PairingStep mismatch();

    PairingContext ctx_;
    std::string hostName_;
    std::shared_ptr<SecureRandomSource> random_;
    std::function<platform::Date()> now_;
    Phase phase_{Idle{}};
    std::string clientName_;
};

} // namespace druvel::security
