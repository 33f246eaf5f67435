#pragma once

#include "transport/HashCombine.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::transport {

// Settings of the delay- and loss-based bandwidth estimator. Rates are bits per second, times are
// microseconds of the transport clock.
struct BandwidthEstimatorConfiguration {
    double initialEstimate = 50'000'000.0;
    double minEstimate = 500'000.0;
    double maxEstimate = 1'000'000'000.0;
    // Queueing delay (µs) above which a rising delay means overuse; half of it bounds the hold region.
    double overuseThreshold = 10'000.0;
    // Queueing delay (µs) that means overuse whatever its trend; decreases above it use drainFactor.
    double severeOveruseThreshold = 30'000.0;
    double decreaseFactor = 0.85;
    double drainFactor = 0.7;
    // Relative growth per second: over t seconds at most (1 + increasePerSecond)^t.
    double increasePerSecond = 0.05;
    double lossThreshold = 0.02;
    // An increase never goes beyond this multiple of the acknowledged rate.
    double maxOverDeliveryRate = 1.5;
    std::uint64_t evaluationInterval = 25'000;
    std::uint64_t ackedRateWindow = 150'000;

    bool operator==(const BandwidthEstimatorConfiguration&) const = default;
};

} // namespace druvel::transport

template <>
struct std::hash<druvel::transport::BandwidthEstimatorConfiguration> {
    std::size_t operator()(const druvel::transport::BandwidthEstimatorConfiguration& c) const noexcept {
        return druvel::transport::hashFields(c.initialEstimate, c.minEstimate, c.maxEstimate,
                                             c.overuseThreshold, c.severeOveruseThreshold,
                                             c.decreaseFactor, c.drainFactor, c.increasePerSecond,
                                             c.lossThreshold, c.maxOverDeliveryRate,
                                             c.evaluationInterval, c.ackedRateWindow);
    }
};
