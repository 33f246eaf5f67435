#pragma once

#include <cstdint>

namespace druvel::transport {

// Rate of the bulk (clipboard) channel: what the bandwidth estimate leaves beside video, shrunk
// when the queueing delay builds up and grown again while it stays low.
struct BulkRateController {
    // The rate never settles below this, although the allowance handed out may.
    static constexpr double floorRate = 100000;
    static constexpr double defaultGrowth = 1.25;

    double initialRate = 0; // b/s: starting rate and ceiling after an idle second
    double target = 0; // µs of queueing delay above which the rate shrinks by a tenth
    double limit = 1; // µs of queueing delay above which the rate halves
    double growth = defaultGrowth; // multiplier per round without delay
    double rate = 0; // current rate, b/s
    std::uint64_t lastEvaluation = 0; // time of the last round that changed the rate
    std::uint64_t lastActive = 0; // time of the last call; 0 means never

    BulkRateController() = default;
    // The halving limit is kept above the target: max(queueDelayLimit, queueDelayTarget + 1).
    BulkRateController(double initialRate, std::uint64_t queueDelayTarget, std::uint64_t queueDelayLimit);

    // Returns the allowance in b/s: min(share * estimate - videoRate, rate), never below 0; it can
    // be below the floor and can be 0 while video takes all there is.
    double update(std::uint64_t now, double videoRate, double share, double estimate, double queueingDelay,
                  std::uint64_t smoothedRTT);

    bool operator==(const BulkRateController&) const = default;
};

} // namespace druvel::transport
