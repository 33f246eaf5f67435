#pragma once

#include "app/streaming/StreamingHash.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::streaming {

// Constants of the detail layer: when it runs, what it captures and how the budget is split.
struct DetailTuning {
    // The layer starts when the detail ratio is above this (strictly).
    double activationRatio = 1.15;
    // The layer stops when the detail ratio is below this (strictly).
    double deactivationRatio = 1.0;
    // Quiet time after the last accepted viewport report (client not interacting) before the layer
    // starts, is reshaped or re-centred, microseconds.
    std::uint64_t settleMicroseconds = 150'000;
    // How much larger than the visible rectangle the captured region is, at the client's zoom.
    double outputOversample = 1.3;
    // Upper bound of that enlargement.
    double maxRegionFactor = 2.0;
    // Margin kept free of the velocity lead, as a fraction of the visible size; also sets the
    // smallest enlargement (1 + 2 × 0.1) when the pixel cap forces a smaller region.
    double minimumMarginFraction = 0.1;
    // While not settled the region stays put as long as the visible rectangle keeps this fraction
    // of its size as margin inside it.
    double moveTriggerFraction = 0.08;
    // The region is shifted ahead by the viewport's velocity times this, seconds.
    double velocityLeadSeconds = 0.25;
    // Output sides are multiples of this (values below 3 act as 2), pixels.
    std::int64_t alignment = 16;
    // Relative change of region or output scale above which a settled layer is reshaped.
    double reshapeTolerance = 0.07;
    // Smallest output side, pixels.
    std::int64_t minimumOutput = 64;
    // Cap on output width × height, pixels (0 or less: no cap).
    std::int64_t maxOutputPixels = 5'214'720;
    // Frame-rate cap of the base layer while the detail layer runs.
    std::uint16_t baseFrameRate = 10;
    // The base layer's share of the bit budget while the detail layer runs.
    double baseBudgetShare = 0.15;

    bool operator==(const DetailTuning&) const = default;
};

} // namespace druvel::streaming

template <>
struct std::hash<druvel::streaming::DetailTuning> {
    std::size_t operator()(const druvel::streaming::DetailTuning& t) const noexcept {
        return druvel::streaming::hashStreamingFields(
            t.activationRatio, t.deactivationRatio, t.settleMicroseconds, t.outputOversample,
            t.maxRegionFactor, t.minimumMarginFraction, t.moveTriggerFraction, t.velocityLeadSeconds,
            t.alignment, t.reshapeTolerance, t.minimumOutput, t.maxOutputPixels, t.baseFrameRate,
            t.baseBudgetShare);
    }
};
