#include "app/media/RateFollower.h"

#include <algorithm>
#include <cmath>

namespace druvel::media {

void RateFollower::restart(std::optional<double> limitFactor) {
    balance_ = 0;
    ceiling_ = limitFactor && *limitFactor > 0 ? std::min(*limitFactor, 2.0) : 2.0;
}

int RateFollower::nextForcedQp(std::uint32_t bitrate, std::uint32_t openedBitrate, std::uint32_t frameRate) const {
    if (bitrate == openedBitrate || complexity_ <= 0) {
        return 0;
    }
    const double budget = static_cast<double>(bitrate) / std::max<std::uint32_t>(frameRate, 1);
    // Pay back what was over- or underspent within half a second, within a factor of four.
    const double repayFrames = std::max(frameRate / 2.0, 1.0);
    const double wanted = std::clamp(budget - balance_ / repayFrames, budget / 4, budget * ceiling_);
    const double qp = std::clamp(6.0 * std::log2(complexity_ / wanted), 1.0, 51.0);
    return static_cast<int>(std::lround(qp)) + 1;
}

void RateFollower::record(std::size_t bits, double qp, bool keyframe, std::uint32_t bitrate, std::uint32_t frameRate) {
    balance_ += static_cast<double>(bits) - static_cast<double>(bitrate) / std::max<std::uint32_t>(frameRate, 1);
    if (keyframe || bits == 0 || !(qp > 0)) {
        return;
    }
    const double complexity = static_cast<double>(bits) * std::exp2(qp / 6.0);
    complexity_ = complexity_ <= 0 ? complexity : 0.7 * complexity_ + 0.3 * complexity;
}

} // namespace druvel::media
