#pragma once

#include "app/streaming/StreamingHash.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace druvel::streaming {

// A layer's share of the session while the detail layer runs. A layer starts with no cap and both
// factors 1.0; while the detail layer runs the base layer gets the detail tuning's base frame rate
// as cap and its budget share as both factors.
struct LayerAllocation {
    // Frames per second at most; none: uncapped.
    std::optional<std::uint16_t> frameRateCap;
    // Factor applied to the layer's bitrate limits.
    double limitScale = 1.0;
    // The layer's share of the estimated bandwidth fed to its rate controller.
    double feedbackShare = 1.0;

    bool operator==(const LayerAllocation&) const = default;
};

} // namespace druvel::streaming

template <>
struct std::hash<druvel::streaming::LayerAllocation> {
    std::size_t operator()(const druvel::streaming::LayerAllocation& a) const noexcept {
        return druvel::streaming::hashStreamingFields(a.frameRateCap, a.limitScale, a.feedbackShare);
    }
};
