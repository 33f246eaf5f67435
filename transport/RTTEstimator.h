#pragma once

#include <cstdint>
#include <limits>

namespace druvel::transport {

// Round-trip time of a session, smoothed from the samples its acknowledgements give. All values are
// microseconds; the caller supplies every sample (nothing here reads a clock).
struct RTTEstimator {
    // `minimum` holds this value until the first sample arrives.
    static constexpr std::uint64_t noMinimum = std::numeric_limits<std::uint64_t>::max();

    std::uint64_t smoothed = 0; // 0 until the first sample
    std::uint64_t variance = 0; // smoothed mean deviation
    std::uint64_t minimum = noMinimum; // smallest raw sample
    std::uint64_t latest = 0; // last sample after the ack-delay correction

    // Takes one sample. The peer's reported ack delay is subtracted only when that keeps the sample
    // at or above the smallest sample seen, so a lying or late peer cannot push the estimate below
    // what the path has shown it can do.
    void update(std::uint64_t sample, std::uint64_t ackDelay);

    bool operator==(const RTTEstimator&) const = default;
};

} // namespace druvel::transport
