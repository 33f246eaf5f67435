#pragma once

#include "protocol/PairingOutcome.h"
#include "protocol/SessionMessage.h"
#include "security/PairedPeer.h"

#include <utility>
#include <variant>
#include <vector>

namespace druvel::security {

// What a pairing state machine answers to begin and to each message.
struct PairingStep {
    // Send these messages now, in order (possibly none); the exchange goes on.
    struct Send {
        std::vector<protocol::SessionMessage> messages;
        bool operator==(const Send&) const = default;
    };
    // Paired: the new peer record, and messages the driver still has to send.
    struct Completed {
        PairedPeer peer;
        std::vector<protocol::SessionMessage> finalMessages;
        bool operator==(const Completed&) const = default;
    };
    // Not paired: how it ended, and messages the driver still has to send.
    struct Failed {
        protocol::PairingOutcome outcome = protocol::PairingOutcome::codeMismatch;
        std::vector<protocol::SessionMessage> finalMessages;
        bool operator==(const Failed&) const = default;
    };

    using Value = std::variant<Send, Completed, Failed>;
    Value value;

    static PairingStep send(std::vector<protocol::SessionMessage> messages = {}) {
        return {Send{std::move(messages)}};
    }
    static PairingStep completed(PairedPeer peer, std::vector<protocol::SessionMessage> finalMessages) {
        return {Completed{std::move(peer), std::move(finalMessages)}};
    }
    static PairingStep failed(protocol::PairingOutcome outcome, std::vector<protocol::SessionMessage> finalMessages) {
        return {Failed{outcome, std::move(finalMessages)}};
    }

    template <typename Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    bool operator==(const PairingStep&) const = default;
};

} // namespace druvel::security
