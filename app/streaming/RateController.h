#pragma once

// Rate control of one video layer.
//
// Decides the layer's target bitrate from the client's receiver reports. A report signals
// congestion when its delay gradient is above delayGradientThreshold or its loss (the larger of the
// transport's loss rate and the report's own lost share of fragments) is above lossThreshold, both
// strictly. Congestion lowers the target at once to decreaseFactor times the measured throughput
// (taken between one half of the target and the target), never above 0.9 of the bandwidth estimate
// when there is one. Without congestion, and while the client receives at least
// utilisationForIncrease of the target, the target grows by increasePerSecond per second of
// elapsed time (at most 0.5 s counted per report); small growth accumulates in `exact` and is
// committed once it is 1 % or more above the target, or reaches the maximum.
//
// Two hold-offs, both counted from the last decrease step: decreaseHoldoffMicroseconds between
// decreases and increaseHoldoffMicroseconds before any increase. The controller has no clock of its
// own: the caller passes the time with every report (microseconds of the pipeline's clock). The
// layer creates a new controller, carrying over only the target, whenever it configures its encoder
// or gets a new allocation.

#include "app/streaming/StreamingHash.h"
#include "protocol/DisplayMessages.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace druvel::streaming {

struct RateController {
    // Bounds of the target, bits per second.
    struct Limits {
        std::uint32_t minimum = 0;
        std::uint32_t maximum = 0;

        bool operator==(const Limits&) const = default;
    };

    // The controller's constants.
    struct Tuning {
        // A delay gradient above this (the report's own unit) means congestion.
        std::int32_t delayGradientThreshold = 5000;
        // A loss fraction above this means congestion.
        double lossThreshold = 0.02;
        // Multiplier of a decrease step.
        double decreaseFactor = 0.85;
        // Relative growth per second of an increase.
        double increasePerSecond = 0.05;
        // Minimum time between two decrease steps, microseconds.
        std::uint64_t decreaseHoldoffMicroseconds = 300'000;
        // No increase within this time after a decrease, microseconds.
        std::uint64_t increaseHoldoffMicroseconds = 1'000'000;
        // An increase needs a measured throughput of at least this fraction of the target.
        double utilisationForIncrease = 0.5;

        bool operator==(const Tuning&) const = default;
    };

    // The committed target, bits per second: what the encoder is given.
    std::uint32_t target = 0;
    // The running target before truncation; increases accumulate here.
    double exact = 0;
    Limits limits;
    Tuning tuning;
    // Time of the last decrease step and of the last report processed, microseconds.
    std::optional<std::uint64_t> lastDecreaseAt;
    std::optional<std::uint64_t> lastUpdateAt;

    // The initial target is raised to the minimum, then lowered to the maximum.
    RateController(std::uint32_t initialTarget, Limits limits, Tuning tuning);

    // Processes one receiver report. bandwidthEstimate is bits per second (0: no estimate),
    // lossRate a fraction, now microseconds. Returns the new target when the committed target
    // changed.
    std::optional<std::uint32_t> update(const protocol::ReceiverReport& report,
                                        std::uint32_t bandwidthEstimate, double lossRate,
                                        std::uint64_t now);

    bool operator==(const RateController&) const = default;
};

} // namespace druvel::streaming

template <>
struct std::hash<druvel::streaming::RateController::Limits> {
    std::size_t operator()(const druvel::streaming::RateController::Limits& l) const noexcept {
        return druvel::streaming::hashStreamingFields(l.minimum, l.maximum);
    }
};

template <>
struct std::hash<druvel::streaming::RateController::Tuning> {
    std::size_t operator()(const druvel::streaming::RateController::Tuning& t) const noexcept {
        return druvel::streaming::hashStreamingFields(
            t.delayGradientThreshold, t.lossThreshold, t.decreaseFactor, t.increasePerSecond,
            t.decreaseHoldoffMicroseconds, t.increaseHoldoffMicroseconds, t.utilisationForIncrease);
    }
};

template <>
struct std::hash<druvel::streaming::RateController> {
    std::size_t operator()(const druvel::streaming::RateController& r) const noexcept {
        return druvel::streaming::hashStreamingFields(r.target, r.exact, r.limits, r.tuning,
                                                      r.lastDecreaseAt, r.lastUpdateAt);
    }
};
