#pragma once

#include "app/streaming/DetailTuning.h"
#include "app/streaming/RateController.h"
#include "app/streaming/StreamPlanner.h"

#include <cstdint>

namespace druvel::streaming {

// Every compiled default of the streaming pipeline; the pipeline factory uses these and nothing
// else.
struct StreamPipelineSettings {
    StreamPlanner planner;
    // Quiet time before an unchanged picture is refined, microseconds.
    std::uint64_t refinementDelayMicroseconds = 100'000;
    // Refinement frames per quiet period.
    std::int64_t refinementCount = 4;
    // Bitrate multiplier while refining.
    double refinementBitrateBoost = 4.0;
    // Keyframe requests within this window are answered once, microseconds.
    std::uint64_t keyframeCoalesceMicroseconds = 100'000;
    RateController::Tuning rateTuning;
    // Minimum time between two re-creations of a failed encoder, microseconds.
    std::uint64_t encoderRecreateHoldoffMicroseconds = 1'000'000;
    DetailTuning detailTuning;

    bool operator==(const StreamPipelineSettings&) const = default;
};

} // namespace druvel::streaming
