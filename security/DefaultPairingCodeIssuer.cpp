#include "security/DefaultPairingCodeIssuer.h"

#include "platform/Saturating.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace druvel::security {
namespace {

constexpr std::uint64_t microsecondsPerSecond = 1'000'000;
constexpr std::uint32_t largestCode = 999'999;
constexpr std::size_t codeRandomByteCount = 4;

[[noreturn]] void stop(const char* reason) {
    std::fprintf(stderr, "DefaultPairingCodeIssuer: %s\n", reason);
    std::abort();
}

std::uint64_t microsecondsFromSeconds(std::int64_t seconds, const char* what) {
    if (seconds < 0) {
        stop(what);
    }
    std::uint64_t microseconds = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(seconds), microsecondsPerSecond, &microseconds)) {
        stop(what);
    }
    return microseconds;
}

} // namespace

DefaultPairingCodeIssuer::DefaultPairingCodeIssuer(std::shared_ptr<protocol::MonotonicClock> clock,
                                                   std::shared_ptr<SecureRandomSource> random,
                                                   std::int64_t windowSeconds, std::int64_t lockoutSeconds,
                                                   std::int64_t maxFailures)
    : clock_(std::move(clock)),
      random_(std::move(random)),
      windowMicroseconds_(microsecondsFromSeconds(windowSeconds, "window out of range")),
      lockoutMicroseconds_(microsecondsFromSeconds(lockoutSeconds, "lockout out of range")),
      maxFailures_(maxFailures) {
    if (!clock_ || !random_) {
        stop("missing clock or random source");
    }
}

PairingCode DefaultPairingCodeIssuer::drawCode() {
    for (;;) {
        Bytes bytes = random_->randomBytes(codeRandomByteCount);
        if (bytes.size() != codeRandomByteCount) {
            stop("random source returned the wrong number of bytes");
        }
        const std::uint32_t value = static_cast<std::uint32_t>(bytes[0]) |
                                    static_cast<std::uint32_t>(bytes[1]) << 8 |
                                    static_cast<std::uint32_t>(bytes[2] & 0x0F) << 16;
        sodium_memzero(bytes.data(), bytes.size());
        PairingCode code(value);
        if (code.value <= largestCode) {
            return code;
        }
    }
}

void DefaultPairingCodeIssuer::expireLockout(std::uint64_t now) {
    if (state_.lockedUntil && now >= *state_.lockedUntil) {
        state_.lockedUntil.reset();
        state_.consecutiveFailures = 0;
    }
}

void DefaultPairingCodeIssuer::expireWindow(std::uint64_t now) {
    if (state_.windowDeadline && now >= *state_.windowDeadline) {
        state_.code.reset();
        state_.windowDeadline.reset();
    }
}

bool DefaultPairingCodeIssuer::lockoutRunning(std::uint64_t now) const {
    return state_.lockedUntil && now < *state_.lockedUntil;
}

std::optional<PairingCode> DefaultPairingCodeIssuer::issue() {
    const std::uint64_t now = clock_->now();
    PairingCode candidate = drawCode();
    std::lock_guard lock(mutex_);
    expireLockout(now);
    expireWindow(now);
    if (lockoutRunning(now)) {
        return std::nullopt;
    }
    state_.code = candidate;
    // A deadline that would pass the end of the clock stays at its end instead of wrapping into the
    // past.
    state_.windowDeadline = platform::saturatingAdd(now, windowMicroseconds_);
    return candidate;
}

void DefaultPairingCodeIssuer::revoke() {
    std::lock_guard lock(mutex_);
    state_.code.reset();
    state_.windowDeadline.reset();
}

std::optional<PairingCode> DefaultPairingCodeIssuer::consume() {
    const std::uint64_t now = clock_->now();
    std::lock_guard lock(mutex_);
    expireLockout(now);
    if (!state_.windowDeadline) {
        return std::nullopt;
    }
    if (now >= *state_.windowDeadline) {
        expireWindow(now);
        return std::nullopt;
    }
    if (lockoutRunning(now) || !state_.code) {
        return std::nullopt;
    }
    std::optional<PairingCode> code = std::move(state_.code);
    state_.code.reset();
    return code;
}

void DefaultPairingCodeIssuer::recordFailure() {
    const std::uint64_t now = clock_->now();
    std::lock_guard lock(mutex_);
    expireLockout(now);
    expireWindow(now);
    state_.consecutiveFailures = platform::saturatingAdd<std::int64_t>(state_.consecutiveFailures, 1);
    if (state_.consecutiveFailures >= maxFailures_) {
        state_.lockedUntil = platform::saturatingAdd(now, lockoutMicroseconds_);
        state_.code.reset();
        state_.windowDeadline.reset();
    }
}

void DefaultPairingCodeIssuer::reset() {
    std::lock_guard lock(mutex_);
    state_.consecutiveFailures = 0;
    state_.code.reset();
    state_.windowDeadline.reset();
}

bool DefaultPairingCodeIssuer::hasActiveCode() {
    const std::uint64_t now = clock_->now();
    std::lock_guard lock(mutex_);
    expireLockout(now);
    expireWindow(now);
    return !lockoutRunning(now) && state_.windowDeadline.has_value() && state_.code.has_value();
}

bool DefaultPairingCodeIssuer::isLockedOut() {
    const std::uint64_t now = clock_->now();
    std::lock_guard lock(mutex_);
    expireLockout(now);
    expireWindow(now);
    return lockoutRunning(now);
}

std::int64_t DefaultPairingCodeIssuer::lockoutRemainingSeconds() {
    const std::uint64_t now = clock_->now();
    std::lock_guard lock(mutex_);
    expireLockout(now);
    expireWindow(now);
    if (!lockoutRunning(now)) {
        return 0;
    }
    // Rounded up to whole seconds; written as quotient and remainder so a deadline at the very end
    // of the clock cannot overflow the rounding addition.
    const std::uint64_t remaining = *state_.lockedUntil - now;
    const std::uint64_t seconds =
        remaining / microsecondsPerSecond + (remaining % microsecondsPerSecond != 0 ? 1 : 0);
    return static_cast<std::int64_t>(seconds);
}

} // namespace druvel::security
