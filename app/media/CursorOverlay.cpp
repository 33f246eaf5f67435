#include "app/media/CursorOverlay.h"

#include <cstdlib>
#include <memory>

#include <xcb/xfixes.h>
#include <xcb/xinput.h>

namespace druvel::media {

std::optional<CursorImage> readCursorImage(xcb_connection_t* c) {
    const std::unique_ptr<xcb_xfixes_get_cursor_image_reply_t, decltype(&std::free)> reply(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr), &std::free);
    if (!reply) {
        return std::nullopt;
    }
    CursorImage image{reply->x, reply->y, reply->xhot, reply->yhot, reply->width, reply->height, {}};
    const std::uint32_t* words = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
    const auto length = static_cast<std::size_t>(xcb_xfixes_get_cursor_image_cursor_image_length(reply.get()));
    image.pixels.assign(words, words + length);
    if (image.pixels.size() < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
        return std::nullopt;
    }
    return image;
}

void drawCursor(const CursorImage& cursor, std::uint8_t* pixels, std::size_t stride, std::int32_t areaX,
                std::int32_t areaY, std::int32_t width, std::int32_t height) {
    const std::int32_t left = cursor.left() - areaX;
    const std::int32_t top = cursor.top() - areaY;
    for (std::int32_t cy = 0; cy < cursor.height; ++cy) {
        const std::int32_t y = top + cy;
        if (y < 0 || y >= height) {
            continue;
        }
        for (std::int32_t cx = 0; cx < cursor.width; ++cx) {
            const std::int32_t x = left + cx;
            if (x < 0 || x >= width) {
                continue;
            }
            const std::uint32_t p = cursor.pixels[static_cast<std::size_t>(cy) * static_cast<std::size_t>(cursor.width) +
                                                  static_cast<std::size_t>(cx)];
            const std::uint32_t a = p >> 24;
            std::uint8_t* d = pixels + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
            d[0] = static_cast<std::uint8_t>((p & 0xFF) + d[0] * (255 - a) / 255);
            d[1] = static_cast<std::uint8_t>(((p >> 8) & 0xFF) + d[1] * (255 - a) / 255);
            d[2] = static_cast<std::uint8_t>(((p >> 16) & 0xFF) + d[2] * (255 - a) / 255);
        }
    }
}

void selectCursorEvents(xcb_connection_t* c, xcb_window_t root, std::uint8_t xinputOpcode, bool wanted) {
    xcb_xfixes_select_cursor_input(c, root, wanted ? XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR : 0);
    if (xinputOpcode != 0) {
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t mask;
        } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, wanted ? std::uint32_t{XCB_INPUT_XI_EVENT_MASK_RAW_MOTION} : 0u};
        xcb_input_xi_select_events(c, root, 1, &selection.head);
    }
}

}  // namespace druvel::media
