#pragma once

#include "hostcore/PairingAttemptStatus.h"
#include "hostcore/PairingFailureReason.h"
#include "platform/Date.h"
#include "security/PairingCode.h"

#include <optional>

namespace druvel::hostcore {

// The pairing window and the current pairing attempt.
struct PairingWindowSnapshot {
    bool isOpen = false;
    // The code to show; none when no code is valid (expired, consumed, revoked, locked out).
    std::optional<security::PairingCode> code;
    std::optional<platform::Date> expiresAt;
    std::optional<platform::Date> lockedOutUntil;
    PairingAttemptStatus attempt = PairingAttemptStatus::waitingForDevice();
    // Cleared when a window is opened anew and when a pairing succeeds.
    std::optional<PairingFailureReason> lastFailure;

    bool operator==(const PairingWindowSnapshot&) const = default;
};

} // namespace druvel::hostcore
