#pragma once

#include "protocol/ValueHash.h"
#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::protocol {

// Coordinates are points of the Mac's global display space, in which the displays are arranged side by
// side (one point is one pixel on a display whose backing scale is 1). Only PixelSize counts pixels.
// Floating-point fields compare as numbers: 0.0 equals -0.0, and a NaN equals nothing.

struct DisplayPoint {
    double x = 0;
    double y = 0;

    static constexpr DisplayPoint zero() { return DisplayPoint{0, 0}; }
    // Binary form: float64 x, float64 y (16 bytes), little-endian; any bit pattern decodes.
    void encode(WireWriter& writer) const;
    static DisplayPoint decode(WireReader& reader);

    bool operator==(const DisplayPoint&) const = default;
};

// An extent in points; also used for a velocity in points per second on each axis.
struct DisplaySize {
    double width = 0;
    double height = 0;

    static constexpr DisplaySize zero() { return DisplaySize{0, 0}; }
    // Binary form: float64 width, float64 height (16 bytes), little-endian; any bit pattern decodes.
    void encode(WireWriter& writer) const;
    static DisplaySize decode(WireReader& reader);

    bool operator==(const DisplaySize&) const = default;
};

struct DisplayRect {
    DisplayPoint origin;
    DisplaySize size;

    // Binary form: origin then size (32 bytes), little-endian; any bit pattern decodes.
    void encode(WireWriter& writer) const;
    static DisplayRect decode(WireReader& reader);

    bool operator==(const DisplayRect&) const = default;
};

// A size in physical pixels.
struct PixelSize {
    std::int32_t width = 0;
    std::int32_t height = 0;

    // Binary form: int32 width, int32 height (8 bytes), little-endian; any bit pattern decodes.
    void encode(WireWriter& writer) const;
    static PixelSize decode(WireReader& reader);

    bool operator==(const PixelSize&) const = default;
};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::DisplayPoint> {
    std::size_t operator()(const druvel::protocol::DisplayPoint& p) const noexcept {
        std::size_t seed = druvel::protocol::hashDouble(p.x);
        druvel::protocol::hashCombine(seed, druvel::protocol::hashDouble(p.y));
        return seed;
    }
};

template <>
struct std::hash<druvel::protocol::DisplaySize> {
    std::size_t operator()(const druvel::protocol::DisplaySize& s) const noexcept {
        std::size_t seed = druvel::protocol::hashDouble(s.width);
        druvel::protocol::hashCombine(seed, druvel::protocol::hashDouble(s.height));
        return seed;
    }
};

template <>
struct std::hash<druvel::protocol::DisplayRect> {
    std::size_t operator()(const druvel::protocol::DisplayRect& r) const noexcept {
        std::size_t seed = std::hash<druvel::protocol::DisplayPoint>{}(r.origin);
        druvel::protocol::hashCombine(seed, std::hash<druvel::protocol::DisplaySize>{}(r.size));
        return seed;
    }
};

template <>
struct std::hash<druvel::protocol::PixelSize> {
    std::size_t operator()(const druvel::protocol::PixelSize& s) const noexcept {
        std::size_t seed = std::hash<std::int32_t>{}(s.width);
        druvel::protocol::hashCombine(seed, std::hash<std::int32_t>{}(s.height));
        return seed;
    }
};
