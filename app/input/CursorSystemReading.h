#pragma once

#include "platform/Bytes.h"
#include "protocol/DisplayID.h"
#include "protocol/Geometry.h"

#include <cstdint>
#include <optional>

namespace druvel::input {

// A cursor image rendered into pixels: 8 bits per component, RGBA with premultiplied alpha, rows of
// exactly 4 × width bytes from the top.
struct CursorImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    Bytes premultipliedRGBA;

    bool operator==(const CursorImage&) const = default;
};

// The cursor as read at one moment.
struct CursorImageSnapshot {
    CursorImage image;            // rendered at the display's scale
    protocol::DisplaySize pointSize; // the image's size in points
    protocol::DisplayPoint hotspot;  // the hot spot in points from the image's top-left corner

    bool operator==(const CursorImageSnapshot&) const = default;
};

// The system cursor queries the cursor monitor needs. Called only from the monitor's queue.
class CursorSystemReading {
public:
    virtual ~CursorSystemReading() = default;

    // The pointer's location in global points; absent when it cannot be read.
    virtual std::optional<protocol::DisplayPoint> cursorLocation() = 0;
    // A display's global bounds in points; an empty rectangle when the display is unknown.
    virtual protocol::DisplayRect displayBounds(protocol::DisplayID display) = 0;
    // Whether the cursor is shown; true when the system cannot tell.
    virtual bool isCursorVisible() = 0;
    // A number that changes whenever the cursor's image changes; absent when the system keeps none
    // (the monitor then re-reads the image every fourth tick).
    virtual std::optional<std::int64_t> cursorSeed() = 0;
    // The current cursor rendered at `scale` pixels per point; absent when it cannot be read.
    virtual std::optional<CursorImageSnapshot> cursorImage(double scale) = 0;
};

} // namespace druvel::input
