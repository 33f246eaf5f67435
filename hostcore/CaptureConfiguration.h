#pragma once

#include "hostcore/CapturePixelFormat.h"
#include "protocol/DisplayID.h"
#include "protocol/Geometry.h"
#include "transport/HashCombine.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace druvel::hostcore {

// What a capture source is asked to deliver for one layer.
struct CaptureConfiguration {
    protocol::DisplayID displayID;
    // Region of the display in its own points (origin at its top-left corner); absent = whole display.
    std::optional<protocol::DisplayRect> sourceRect;
    // Every delivered frame has this size; the region is scaled to it.
    protocol::PixelSize outputSize;
    // Frames per second at most; the minimum frame interval is 1 / maxFrameRate seconds.
    std::uint16_t maxFrameRate = 0;
    CapturePixelFormat pixelFormat = CapturePixelFormat::yuv420BiPlanarVideoRange;
    // Whether the pointer is drawn into the captured picture.
    bool showsCursor = false;

    bool operator==(const CaptureConfiguration&) const = default;
};

} // namespace druvel::hostcore

template <>
struct std::hash<druvel::hostcore::CaptureConfiguration> {
    std::size_t operator()(const druvel::hostcore::CaptureConfiguration& c) const noexcept {
        return druvel::transport::hashFields(c.displayID, c.sourceRect, c.outputSize, c.maxFrameRate,
                                             c.pixelFormat, c.showsCursor);
    }
};
