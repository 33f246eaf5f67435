#pragma once

#include "app/streaming/DetailTuning.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::streaming {

// Splits a bit budget between the base and the detail layer by the tuning's base share.
struct DetailRateAllocator {
    struct Split {
        std::uint32_t base = 0;
        std::uint32_t detail = 0;
        bool operator==(const Split&) const = default;
    };

    DetailTuning tuning;

    // base = share × total and detail = (1 − share) × total, each truncated; together they may be
    // one less than the total.
    Split split(std::uint32_t total) const;

    bool operator==(const DetailRateAllocator&) const = default;
};

} // namespace druvel::streaming

template <>
struct std::hash<druvel::streaming::DetailRateAllocator> {
    std::size_t operator()(const druvel::streaming::DetailRateAllocator& a) const noexcept {
        return std::hash<druvel::streaming::DetailTuning>{}(a.tuning);
    }
};
