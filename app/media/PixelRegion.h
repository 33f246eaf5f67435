#pragma once

#include <cstdint>

namespace druvel::media {

// Root-window pixels: a captured region, or an area of it.
struct PixelRegion {
    std::int32_t x = 0, y = 0, width = 0, height = 0;

    bool operator==(const PixelRegion&) const = default;
    std::int64_t area() const { return std::int64_t{width} * height; }
};

}  // namespace druvel::media
