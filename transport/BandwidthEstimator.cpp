#include "transport/BandwidthEstimator.h"

#include "platform/Saturating.h"
#include "transport/RTTEstimator.h"

#include <algorithm>
#include <cmath>

namespace druvel::transport {

namespace {

constexpr std::uint64_t minDelayHold = 50000; // µs between two decreases at the least
constexpr std::uint64_t minLossHold = 1000000; // µs before loss may cut again
constexpr double queueingDelaySmoothing = 0.2;

} // namespace

BandwidthEstimator::BandwidthEstimator(const BandwidthEstimatorConfiguration& config)
    : config(config), estimate(config.initialEstimate), ackedBytes(config.ackedRateWindow, ackedBucket) {}

void BandwidthEstimator::recordAcked(std::uint64_t now, std::int64_t bytes) {
    ackedBytes.add(now, static_cast<double>(bytes));
}

void BandwidthEstimator::updateQueueingDelay(std::uint64_t latestRTT, std::uint64_t minimumRTT) {
    const std::uint64_t minimum = minimumRTT == RTTEstimator::noMinimum ? 0 : minimumRTT;
    const double sample = latestRTT > minimum ? static_cast<double>(latestRTT - minimum) : 0.0;
    if (!hasRTT) {
        queueingDelay = sample;
        hasRTT = true;
    } else {
        queueingDelay = (1 - queueingDelaySmoothing) * queueingDelay + queueingDelaySmoothing * sample;
    }
}

void BandwidthEstimator::evaluate(std::uint64_t now, std::uint64_t smoothedRTT, double lossRate) {
    using platform::saturatingAdd;

    if (now < saturatingAdd(lastEvaluation, config.evaluationInterval)) {
        return;
    }
    const double elapsedSeconds =
        lastEvaluation != 0 && now > lastEvaluation ? static_cast<double>(now - lastEvaluation) / 1000000.0 : 0.0;
    lastEvaluation = now;

    const double trend = queueingDelay - previousQueueingDelay;
    previousQueueingDelay = queueingDelay;

    const bool lossy = lossRate > config.lossThreshold;
    const bool delayOveruse =
        hasRTT && ((queueingDelay > config.overuseThreshold && trend > 0) ||
                   queueingDelay > config.severeOveruseThreshold);
    const std::uint64_t delayHold = std::max(smoothedRTT, minDelayHold);
    const std::uint64_t lossHold = std::max(smoothedRTT, minLossHold);

    if (delayOveruse || lossy) {
        signal = Signal::overuse;
        ackedBytes.prune(now);
        if (delayOveruse) {
            if (now >= saturatingAdd(lastDecrease, delayHold)) {
                // Back off below what the path demonstrably delivered, not merely below our guess.
                const double acked = ackedBytes.ratePerSecond() * 8;
                const double base = acked > 0 ? acked : estimate;
                const double factor = queueingDelay > config.severeOveruseThreshold ? config.drainFactor
                                                                                    : config.decreaseFactor;
                estimate = std::max(config.minEstimate, std::min(estimate, base * factor));
                lastDecrease = now;
                lastDelayDecrease = now;
                decreases += 1;
            }
        } else if (now >= saturatingAdd(lastLossDecrease, lossHold) &&
                   now >= saturatingAdd(lastDelayDecrease, lossHold) &&
                   now >= saturatingAdd(lastDecrease, delayHold)) {
            estimate = std::max(config.minEstimate, estimate * config.decreaseFactor);
            lastDecrease = now;
            lastLossDecrease = now;
            decreases += 1;
        }
        return;
    }

    if (hasRTT && queueingDelay > config.overuseThreshold * 0.5 && trend < 0) {
        // The queue is draining: wait for it before growing again.
        signal = Signal::underuse;
        return;
    }

    signal = Signal::normal;
    if (elapsedSeconds > 0) {
        ackedBytes.prune(now);
        const double acked = ackedBytes.ratePerSecond() * 8;
        const double grown = estimate * std::pow(1 + config.increasePerSecond, elapsedSeconds);
        estimate = std::min({config.maxEstimate, grown, std::max(estimate, acked * config.maxOverDeliveryRate)});
    }
}

} // namespace druvel::transport
