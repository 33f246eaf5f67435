#pragma once

#include "hostcore/PairingFailureReason.h"
#include "hostcore/SnapshotText.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace druvel::hostcore {

// What the current or last pairing attempt is doing.
struct PairingAttemptStatus {
    // No attempt in progress; a device may start one.
    struct WaitingForDevice {
        bool operator==(const WaitingForDevice&) const = default;
    };
    // A device consumed the code and the commit and reveal exchange runs.
    struct InProgress {
        std::string clientName;
        friend bool operator==(const InProgress& a, const InProgress& b) {
            return sameText(a.clientName, b.clientName);
        }
    };
    // The exchange succeeded; the person at the host must approve.
    struct AwaitingApproval {
        std::string clientName;
        friend bool operator==(const AwaitingApproval& a, const AwaitingApproval& b) {
            return sameText(a.clientName, b.clientName);
        }
    };
    // The device was approved and saved.
    struct Succeeded {
        std::string clientName;
        friend bool operator==(const Succeeded& a, const Succeeded& b) {
            return sameText(a.clientName, b.clientName);
        }
    };
    // The attempt failed. No client name differs from an empty one.
    struct Failed {
        std::optional<std::string> clientName;
        PairingFailureReason reason;
        friend bool operator==(const Failed& a, const Failed& b) {
            return sameOptionalText(a.clientName, b.clientName) && a.reason == b.reason;
        }
    };
    // The code expired while no device was pairing.
    struct Expired {
        bool operator==(const Expired&) const = default;
    };

    using Value = std::variant<WaitingForDevice, InProgress, AwaitingApproval, Succeeded, Failed, Expired>;
    Value value;

    static PairingAttemptStatus waitingForDevice() { return {WaitingForDevice{}}; }
    static PairingAttemptStatus inProgress(std::string name) { return {InProgress{std::move(name)}}; }
    static PairingAttemptStatus awaitingApproval(std::string name) { return {AwaitingApproval{std::move(name)}}; }
    static PairingAttemptStatus succeeded(std::string name) { return {Succeeded{std::move(name)}}; }
    static PairingAttemptStatus failed(std::optional<std::string> name, PairingFailureReason reason) {
        return {Failed{std::move(name), std::move(reason)}};
    }
    static PairingAttemptStatus expired() { return {Expired{}}; }

    template <typename Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    bool operator==(const PairingAttemptStatus&) const = default;
};

} // namespace druvel::hostcore
