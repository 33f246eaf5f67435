#pragma once

#include "protocol/MonotonicClock.h"

#include <cstdint>

namespace druvel::media {

// The clock of the capture and encode path: CLOCK_MONOTONIC in microseconds (truncated), the same
// clock the transport's ping times use, so capture and receive times are comparable.
class MediaHostClock final : public protocol::MonotonicClock {
public:
    std::uint64_t now() override { return current(); }
    static std::uint64_t current() noexcept;
};

} // namespace druvel::media
