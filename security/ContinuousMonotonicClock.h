#pragma once

#include "protocol/MonotonicClock.h"

#include <cstdint>

namespace druvel::security {

// The pairing clock: microseconds of CLOCK_BOOTTIME, which keeps counting while the machine is
// suspended, so the pairing window and the lockout elapse across sleep. Never compared with the
// transport's uptime clock.
class ContinuousMonotonicClock final : public protocol::MonotonicClock {
public:
    std::uint64_t now() override;

    // Nanoseconds to microseconds, truncating: 999 ns is 0 µs, 1000 ns is 1 µs.
    static constexpr std::uint64_t microsecondsFromNanoseconds(std::uint64_t nanoseconds) {
        return nanoseconds / 1000;
    }
};

} // namespace druvel::security
