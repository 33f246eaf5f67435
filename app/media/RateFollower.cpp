#include "app/media/RateFollower.h"

#include <algorithm>
#include <cmath>

namespace druvel::media {

namespace {

int quantiserFor(double complexity, double wantedBits) {
    const double qp = std::clamp(6.0 * std::log2(complexity / std::max(wantedBits, 1.0)), 1.0, 51.0);
    return static_cast<int>(std::lround(qp));
}

double frameBudget(std::uint32_t bitrate, std::uint32_t frameRate) {
    return static_cast<double>(bitrate) / std::max<std::uint32_t>(frameRate, 1);
}

} // namespace

void RateFollower::restart(std::optional<double> limitFactor) {
    balance_ = 0;
    ceiling_ = limitFactor && *limitFactor > 0 ? std::min(*limitFactor, 2.0) : 2.0;
}

int RateFollower::predictedQp(std::uint32_t bitrate, std::uint32_t frameRate) const {
    const double budget = frameBudget(bitrate, frameRate);
    // Pay back what was over- or underspent within half a second, within a factor of four.
    const double repayFrames = std::max(frameRate / 2.0, 1.0);
    const double wanted = std::clamp(budget - balance_ / repayFrames, budget / 4, budget * ceiling_);
    return quantiserFor(complexity_, wanted);
}

int RateFollower::steeredQp(bool keyframe, std::uint32_t bitrate, std::uint32_t frameRate, std::size_t pixels) const {
    const double budget = frameBudget(bitrate, frameRate);
    if (keyframe) {
        const double complexity = keyframeComplexity_ > 0
                                      ? keyframeComplexity_
                                      : initialKeyframeComplexityPerPixel * static_cast<double>(pixels);
        return quantiserFor(complexity, keyframeIntervals * budget);
    }
    if (complexity_ <= 0) {
        // No predicted frame yet: a little above the keyframe's quantiser, as libraries place them.
        return keyframeQp_ > 0 ? std::min(static_cast<int>(std::lround(keyframeQp_)) + 3, 51)
                               : quantiserFor(initialKeyframeComplexityPerPixel * static_cast<double>(pixels),
                                              keyframeIntervals * budget);
    }
    // Down by at most a few steps a frame: a picture coded coarsely (after a small keyframe, or
    // when the rate was low) costs far more per step while it is being refined than its last
    // frame's complexity says.
    const int qp = predictedQp(bitrate, frameRate);
    return lastQp_ > 0 ? std::max(qp, static_cast<int>(std::lround(lastQp_)) - maxStepDown) : qp;
}

std::optional<int> RateFollower::finerKeyframeQp(std::size_t bits, double qp, std::uint32_t bitrate,
                                                 std::uint32_t frameRate) const {
    if (!(qp > 0)) {
        return std::nullopt;
    }
    const double complexity = static_cast<double>(std::max<std::size_t>(bits, 1)) * std::exp2(qp / 6.0);
    const int finer = quantiserFor(complexity, keyframeIntervals * frameBudget(bitrate, frameRate) / 2);
    if (finer > static_cast<int>(std::lround(qp)) - keyframeRetrySteps) {
        return std::nullopt;
    }
    return finer;
}

void RateFollower::record(std::size_t bits, double qp, bool keyframe, std::uint32_t bitrate, std::uint32_t frameRate) {
    balance_ += static_cast<double>(bits) - frameBudget(bitrate, frameRate);
    if (bits == 0 || !(qp > 0)) {
        return;
    }
    const double complexity = static_cast<double>(bits) * std::exp2(qp / 6.0);
    lastQp_ = qp;
    if (keyframe) {
        keyframeComplexity_ = complexity;
        keyframeQp_ = qp;
        return;
    }
    complexity_ = complexity_ <= 0 ? complexity : 0.7 * complexity_ + 0.3 * complexity;
}

} // namespace druvel::media
