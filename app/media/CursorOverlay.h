#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <xcb/xcb.h>

namespace druvel::media {

// The pointer's image as XFixes gives it: premultiplied ARGB, one 32-bit word a pixel, drawn with
// its hot spot at the pointer's place (root pixels).
struct CursorImage {
    std::int32_t x = 0, y = 0;        // the pointer
    std::int32_t xhot = 0, yhot = 0;  // the hot spot within the image
    std::int32_t width = 0, height = 0;
    std::vector<std::uint32_t> pixels;

    std::int32_t left() const { return x - xhot; }
    std::int32_t top() const { return y - yhot; }
};

// The current cursor image; none when the server gives none.
std::optional<CursorImage> readCursorImage(xcb_connection_t* c);

// Draws the cursor over BGRX pixels (4 bytes each, `stride` bytes a row) that show the root area
// whose top-left is (areaX, areaY) and that is width × height; what falls outside is left out.
void drawCursor(const CursorImage& cursor, std::uint8_t* pixels, std::size_t stride, std::int32_t areaX,
                std::int32_t areaY, std::int32_t width, std::int32_t height);

// Asks for (or stops asking for) the events that tell of the pointer: XFixes cursor changes and,
// with XInput 2 (`xinputOpcode` not 0), raw motion of every master device.
void selectCursorEvents(xcb_connection_t* c, xcb_window_t root, std::uint8_t xinputOpcode, bool wanted);

}  // namespace druvel::media
