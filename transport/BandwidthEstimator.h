#pragma once

#include "transport/BandwidthEstimatorConfiguration.h"
#include "transport/RateWindow.h"

#include <cstdint>

namespace druvel::transport {

// Estimate of the path's capacity in bits per second. It falls when the queueing delay builds up
// (to a share of what actually got acknowledged) or when loss is high, holds while the delay is
// draining, and otherwise grows slowly: at most by the configured rate per second and never beyond
// a multiple of the acknowledged rate.
struct BandwidthEstimator {
    enum class Signal { normal, overuse, underuse };

    // Bucket width of the acknowledged-bytes window.
    static constexpr std::uint64_t ackedBucket = 10000;

    BandwidthEstimatorConfiguration config;
    double estimate = 0; // b/s
    Signal signal = Signal::normal; // outcome of the last evaluation
    double queueingDelay = 0; // µs, smoothed
    double previousQueueingDelay = 0; // its value at the previous evaluation
    RateWindow ackedBytes;
    std::uint64_t lastEvaluation = 0; // 0 means none yet
    std::uint64_t lastDecrease = 0; // last decrease of either kind
    std::uint64_t lastLossDecrease = 0;
    std::uint64_t lastDelayDecrease = 0;
    bool hasRTT = false; // a queueing-delay sample has been taken
    std::int64_t decreases = 0;

    explicit BandwidthEstimator(const BandwidthEstimatorConfiguration& config = {});

    void recordAcked(std::uint64_t now, std::int64_t bytes);

    // Feeds the round-trip estimator's latest and minimum values after a sample; a minimum of
    // 2^64-1 (no sample yet) counts as 0.
    void updateQueueingDelay(std::uint64_t latestRTT, std::uint64_t minimumRTT);

    // Runs at most once per evaluation interval; earlier calls change nothing at all.
    void evaluate(std::uint64_t now, std::uint64_t smoothedRTT, double lossRate);

    bool operator==(const BandwidthEstimator&) const = default;
};

} // namespace druvel::transport
