#pragma once

#include "protocol/MonotonicClock.h"
#include "security/PairingCodeIssuer.h"
#include "security/SecureRandomSource.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace druvel::security {

// The issuer on a monotonic clock in microseconds (on the host: the pairing clock, which keeps
// counting through sleep) and a cryptographic random source. Expired windows and lockouts are noticed
// lazily, by the next operation that reads the clock. Safe to call from any thread: the clock is
// read and the random bytes are drawn before the one lock is taken.
class DefaultPairingCodeIssuer final : public PairingCodeIssuer {
public:
    // The host uses a 120 s window, a 300 s lockout and 5 failures. A negative duration, or one too
    // long to count in 64-bit microseconds, is a programming error and stops the process.
    DefaultPairingCodeIssuer(std::shared_ptr<protocol::MonotonicClock> clock,
                             std::shared_ptr<SecureRandomSource> random, std::int64_t windowSeconds,
                             std::int64_t lockoutSeconds, std::int64_t maxFailures);

    DefaultPairingCodeIssuer(const DefaultPairingCodeIssuer&) = delete;
    DefaultPairingCodeIssuer& operator=(const DefaultPairingCodeIssuer&) = delete;

    std::optional<PairingCode> issue() override;
    void revoke() override;
    std::optional<PairingCode> consume() override;
    void recordFailure() override;
    void reset() override;
    bool hasActiveCode() override;
    bool isLockedOut() override;
    std::int64_t lockoutRemainingSeconds() override;

    // A uniformly distributed code from 0 to 999999: 20 bits from 4 random bytes (byte 0, byte 1
    // and the low nibble of byte 2, little-endian), drawing again while the value is above 999999.
    // A random source that returns other than 4 bytes stops the process.
    PairingCode drawCode();

    std::uint64_t windowMicroseconds() const noexcept { return windowMicroseconds_; }
    std::uint64_t lockoutMicroseconds() const noexcept { return lockoutMicroseconds_; }
    std::int64_t maxFailures() const noexcept { return maxFailures_; }

private:
    struct State {
        std::optional<PairingCode> code;
        std::optional<std::uint64_t> windowDeadline;
        std::int64_t consecutiveFailures = 0;
        std::optional<std::uint64_t> lockedUntil;
    };

    // Housekeeping, with the lock held.
    void expireLockout(std::uint64_t now);
    void expireWindow(std::uint64_t now);
    bool lockoutRunning(std::uint64_t now) const;

    std::shared_ptr<protocol::MonotonicClock> clock_;
    std::shared_ptr<SecureRandomSource> random_;
    std::uint64_t windowMicroseconds_;
    std::uint64_t lockoutMicroseconds_;
    std::int64_t maxFailures_;

    std::mutex mutex_;
    State state_;
};

} // namespace druvel::security
