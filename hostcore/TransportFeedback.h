#pragma once

#include "protocol/ValueHash.h"
#include "transport/HashCombine.h"
#include "transport/TransportStats.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::hostcore {

// The network's view handed to the pipeline with each receiver report, taken from the session's
// latest transport statistics; all zero before the first statistics arrive.
struct TransportFeedback {
    std::uint32_t smoothedRTTMicroseconds = 0;
    double lossRate = 0;                    // fraction, as the transport reports it
    std::uint32_t estimatedBandwidth = 0;   // bits per second

    static TransportFeedback from(const transport::TransportStats& stats) {
        return {stats.smoothedRTTMicroseconds, stats.lossRate, stats.estimatedBandwidth};
    }

    bool operator==(const TransportFeedback&) const = default;
};

} // namespace druvel::hostcore

template <>
struct std::hash<druvel::hostcore::TransportFeedback> {
    std::size_t operator()(const druvel::hostcore::TransportFeedback& f) const noexcept {
        std::size_t seed = druvel::transport::hashFields(f.smoothedRTTMicroseconds);
        druvel::transport::hashCombine(seed, druvel::protocol::hashDouble(f.lossRate));
        druvel::transport::hashCombine(seed, f.estimatedBandwidth);
        return seed;
    }
};
