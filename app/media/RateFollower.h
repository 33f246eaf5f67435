#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace druvel::media {

// The rate control of the encoder sessions: the libraries run at a constant quantiser and this
// chooses every frame's. Each frame's size and quantiser give the picture's complexity (bits at
// quantiser 0, halving every 6 steps), kept apart for predicted frames (smoothed) and keyframes
// (the latest); a complexity and the bits still owed or saved since the last change give the
// quantiser of the next frame.
class RateFollower {
public:
    // A keyframe is planned at this many frame intervals at the current rate (the room a low-latency
    // buffer of a few frame intervals would give one).
    static constexpr double keyframeIntervals = 4.0;
    // The complexity per pixel assumed for a first keyframe (dense text at 1080p comes out at 30
    // to 55); the keyframe's own size replaces it.
    static constexpr double initialKeyframeComplexityPerPixel = 40.0;
    // How far a steered predicted frame's quantiser may fall below the last frame's.
    static constexpr int maxStepDown = 4;

    // A new rate: what was spent against the old one no longer counts. With a limit factor, no
    // predicted frame is planned above its share of bitrate × factor.
    void restart(std::optional<double> limitFactor);

    // The quantiser (1…51) of the next frame when every frame is steered: a keyframe planned at
    // keyframeIntervals frame intervals, a predicted frame at its share with what is owed or saved
    // paid back, and at most maxStepDown below the last frame's. Before any keyframe, the first one
    // is estimated from the picture's size; before any predicted frame, one follows the last
    // keyframe's quantiser.
    int steeredQp(bool keyframe, std::uint32_t bitrate, std::uint32_t frameRate, std::size_t pixels) const;

    // A keyframe that spent far less than its plan (bits at quantiser `qp`) was coded much coarser
    // than the rate allowed, as a first keyframe of a plain screen is: the quantiser its own
    // complexity gives for half the plan (the estimate runs short when the quantiser falls many
    // steps), when that is at least keyframeRetrySteps finer; nullopt when it came out within
    // reach of the plan.
    std::optional<int> finerKeyframeQp(std::size_t bits, double qp, std::uint32_t bitrate, std::uint32_t frameRate) const;
    static constexpr int keyframeRetrySteps = 6;

    // Takes in one output: its size, the quantiser the library reports for it, and whether it was
    // a keyframe (counted against the budget and kept as the keyframe complexity, but not a
    // predicted frame's complexity).
    void record(std::size_t bits, double qp, bool keyframe, std::uint32_t bitrate, std::uint32_t frameRate);

private:
    int predictedQp(std::uint32_t bitrate, std::uint32_t frameRate) const;

    double complexity_ = 0;
    double keyframeComplexity_ = 0;
    double keyframeQp_ = 0;
    double lastQp_ = 0;
    // Bits spent beyond the budget since the last change (negative: saved).
    double balance_ = 0;
    double ceiling_ = 2.0;
};

} // namespace druvel::media
