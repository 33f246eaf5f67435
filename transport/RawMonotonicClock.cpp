#include "transport/RawMonotonicClock.h"

#include <cstdlib>
#include <ctime>

namespace druvel::transport {

std::uint64_t RawMonotonicClock::now() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC_RAW, &ts) != 0) {
        // CLOCK_MONOTONIC_RAW exists on every kernel this runs on; a failure here is not recoverable.
        std::abort();
    }
    const std::uint64_t nanoseconds =
        static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
    return microsecondsFromNanoseconds(nanoseconds);
}

} // namespace druvel::transport
