#include "app/media/MediaHostClock.h"

#include <ctime>

namespace druvel::media {

std::uint64_t MediaHostClock::current() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

} // namespace druvel::media
