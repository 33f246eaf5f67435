#include "app/streaming/RateController.h"

#include "platform/Saturating.h"

#include <algorithm>
#include <cmath>

namespace druvel::streaming {

namespace {

// The loss the report shows: the larger of the transport's rate and the report's own share of
// lost fragments. The counts are summed in 64 bits: two 32-bit counts from the client may add up
// past 2^32 (4,294,967,295 received and 1 lost is a real share, not "no fragments").
double reportedLoss(const protocol::ReceiverReport& report, double lossRate) {
    const std::uint64_t fragments =
        std::uint64_t{report.receivedFragments} + std::uint64_t{report.lostFragments};
    if (fragments > 0) {
        const double share = static_cast<double>(report.lostFragments) / static_cast<double>(fragments);
        return lossRate > share ? lossRate : share;
    }
    return (std::isnan(lossRate) || lossRate < 0) ? 0.0 : lossRate;
}

} // namespace

RateController::RateController(std::uint32_t initialTarget, Limits limits, Tuning tuning)
    : target(std::min(std::max(initialTarget, limits.minimum), limits.maximum)),
      exact(static_cast<double>(target)),
      limits(limits),
      tuning(tuning) {}

std::optional<std::uint32_t> RateController::update(const protocol::ReceiverReport& report,
                                                    std::uint32_t bandwidthEstimate, double lossRate,
                                                    std::uint64_t now) {
    const double loss = reportedLoss(report, lossRate);
    const bool congested =
        report.delayGradient > tuning.delayGradientThreshold || loss > tuning.lossThreshold;

    const std::uint64_t elapsed =
        lastUpdateAt ? platform::saturatingSub(now, *lastUpdateAt) : report.intervalMicroseconds;
    lastUpdateAt = now;

    // Bits as a double: receivedBytes × 8 overflows 32 bits above 512 MiB per report.
    const double interval = static_cast<double>(std::max<std::uint32_t>(report.intervalMicroseconds, 1));
    const double throughput = static_cast<double>(report.receivedBytes) * 8.0 / (interval / 1'000'000.0);

    const double current = static_cast<double>(target);
    if (congested) {
        if (lastDecreaseAt &&
            platform::saturatingSub(now, *lastDecreaseAt) < tuning.decreaseHoldoffMicroseconds) {
            return std::nullopt;
        }
        const double base = std::min(std::max(throughput, current * 0.5), current);
        double value = tuning.decreaseFactor * base;
        if (bandwidthEstimate != 0) {
            value = std::min(value, 0.9 * static_cast<double>(bandwidthEstimate));
        }
        lastDecreaseAt = now;
        value = std::min(std::max(value, static_cast<double>(limits.minimum)),
                         static_cast<double>(limits.maximum));
        exact = value;
        const auto next = platform::clampToInteger<std::uint32_t>(value);
        if (next == target) {
            return std::nullopt;
        }
        target = next;
        return target;
    }

    if (lastDecreaseAt &&
        platform::saturatingSub(now, *lastDecreaseAt) < tuning.increaseHoldoffMicroseconds) {
        return std::nullopt;
    }
    if (!(throughput >= tuning.utilisationForIncrease * current)) {
        return std::nullopt;
    }
    double seconds = static_cast<double>(elapsed) / 1'000'000.0;
    seconds = seconds > 0 ? std::min(seconds, 0.5) : 0.0;
    exact = std::min(static_cast<double>(limits.maximum),
                     exact * (1.0 + tuning.increasePerSecond * seconds));
    const auto next = platform::clampToInteger<std::uint32_t>(exact);
    if (next == target) {
        return std::nullopt;
    }
    if (static_cast<double>(next) >= 1.01 * current || next == limits.maximum) {
        target = next;
        return target;
    }
    return std::nullopt;
}

} // namespace druvel::streaming
