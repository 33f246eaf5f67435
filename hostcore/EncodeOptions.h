#pragma once

#include "transport/HashCombine.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace druvel::hostcore {

// Per-frame instructions to the encoder.
struct EncodeOptions {
    bool forceKeyframe = false;
    // An unchanged picture encoded again to sharpen it.
    bool isRefinement = false;
    // Long-term reference tokens the client has acknowledged, in the order given (order matters
    // for equality).
    std::vector<std::uint32_t> acknowledgedLTRTokens;
    // Refer only to an acknowledged long-term reference: a recovery that avoids a keyframe.
    bool recoverFromLTR = false;

    bool operator==(const EncodeOptions&) const = default;
};

} // namespace druvel::hostcore

template <>
struct std::hash<druvel::hostcore::EncodeOptions> {
    std::size_t operator()(const druvel::hostcore::EncodeOptions& o) const noexcept {
        std::size_t seed = druvel::transport::hashFields(o.forceKeyframe, o.isRefinement);
        for (std::uint32_t token : o.acknowledgedLTRTokens) {
            druvel::transport::hashCombine(seed, token);
        }
        druvel::transport::hashCombine(seed, o.recoverFromLTR);
        return seed;
    }
};
