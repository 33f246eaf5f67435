#pragma once

#include "security/PairingCode.h"

#include <cstdint>
#include <optional>

namespace druvel::security {

// Hands out the pairing code: one code at a time, valid for a window, given to at most one pairing
// attempt; counts consecutive failed attempts and refuses pairing for a while after too many.
// No operation fails: an absent result is the answer.
class PairingCodeIssuer {
public:
    virtual ~PairingCodeIssuer() = default;

    // A fresh code that replaces any earlier one, or nothing while pairing is locked out.
    virtual std::optional<PairingCode> issue() = 0;
    // Drops the current code; failures and a running lockout stay.
    virtual void revoke() = 0;
    // The current code, once: later calls return nothing until the next issue.
    virtual std::optional<PairingCode> consume() = 0;
    // Counts a failed attempt; enough of them in a row start a lockout.
    virtual void recordFailure() = 0;
    // Forgets the failures and the code; a running lockout goes on.
    virtual void reset() = 0;
    // A code is issued, not yet handed out, within its window, and no lockout runs.
    virtual bool hasActiveCode() = 0;
    virtual bool isLockedOut() = 0;
    // Whole seconds left of a running lockout, rounded up; 0 when none runs.
    virtual std::int64_t lockoutRemainingSeconds() = 0;
};

} // namespace druvel::security
