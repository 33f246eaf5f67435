#include "transport/BulkRateController.h"

#include "platform/Saturating.h"

#include <algorithm>

namespace druvel::transport {

namespace {

constexpr std::uint64_t idleReset = 1000000; // µs of silence after which the rate restarts
constexpr std::uint64_t minRoundInterval = 2000; // µs between rate changes at the least

} // namespace

BulkRateController::BulkRateController(double initialRate, std::uint64_t queueDelayTarget,
                                       std::uint64_t queueDelayLimit)
    : initialRate(initialRate),
      target(static_cast<double>(queueDelayTarget)),
      limit(static_cast<double>(std::max(queueDelayLimit, platform::saturatingAdd(queueDelayTarget, std::uint64_t{1})))),
      rate(initialRate) {}

double BulkRateController::update(std::uint64_t now, double videoRate, double share, double estimate,
                                  double queueingDelay, std::uint64_t smoothedRTT) {
    if (lastActive != 0 && now > platform::saturatingAdd(lastActive, idleReset)) {
        rate = std::min(rate, initialRate);
    }
    lastActive = now;

    double candidate = rate;
    if (now >= platform::saturatingAdd(lastEvaluation, std::max(smoothedRTT, minRoundInterval))) {
        lastEvaluation = now;
        if (queueingDelay > limit) {
            candidate = rate * 0.5;
        } else if (queueingDelay > target) {
            candidate = rate * 0.9;
        } else {
            candidate = rate * growth;
        }
    }

    double available = share * estimate - videoRate;
    if (!(available >= 0)) { // negative or NaN
        available = 0;
    }
    rate = std::max(std::min(available, candidate), floorRate);
    return std::min(available, rate);
}

} // namespace druvel::transport
