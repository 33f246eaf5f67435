#pragma once

#include "protocol/MonotonicClock.h"

#include <cstdint>

namespace druvel::transport {

// The transport clock: microseconds of CLOCK_MONOTONIC_RAW. It is never slewed by time
// synchronisation and stands still while the machine is suspended, so a suspended session resumes
// where its timers left off instead of timing out at once.
class RawMonotonicClock final : public protocol::MonotonicClock {
public:
    std::uint64_t now() override;

    // Nanoseconds to microseconds, rounding down: 1,999 ns is 1 µs.
    static constexpr std::uint64_t microsecondsFromNanoseconds(std::uint64_t nanoseconds) {
        return nanoseconds / 1000;
    }
};

} // namespace druvel::transport
