#pragma once

#include "hostcore/SnapshotText.h"

#include <string>
#include <utility>
#include <variant>

namespace druvel::hostcore {

// Why a pairing attempt failed.
struct PairingFailureReason {
    // Saving the approved device failed; the store's error as text.
    struct SaveFailed {
        std::string text;
        friend bool operator==(const SaveFailed& a, const SaveFailed& b) { return sameText(a.text, b.text); }
    };
    // The commit and reveal exchange failed, or the pairing state machine refused a message or
    // failed to start.
    struct CodeMismatch {
        bool operator==(const CodeMismatch&) const = default;
    };
    // The device went away or gave up, or the session lacked the handshake data pairing needs.
    struct Disconnected {
        bool operator==(const Disconnected&) const = default;
    };
    // The person at the host denied the approval.
    struct Denied {
        bool operator==(const Denied&) const = default;
    };
    // The exchange or the approval ran out of time.
    struct TimedOut {
        bool operator==(const TimedOut&) const = default;
    };

    using Value = std::variant<SaveFailed, CodeMismatch, Disconnected, Denied, TimedOut>;
    Value value;

    static PairingFailureReason saveFailed(std::string text) { return {SaveFailed{std::move(text)}}; }
    static PairingFailureReason codeMismatch() { return {CodeMismatch{}}; }
    static PairingFailureReason disconnected() { return {Disconnected{}}; }
    static PairingFailureReason denied() { return {Denied{}}; }
    static PairingFailureReason timedOut() { return {TimedOut{}}; }

    template <typename Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    bool operator==(const PairingFailureReason&) const = default;
};

} // namespace druvel::hostcore
