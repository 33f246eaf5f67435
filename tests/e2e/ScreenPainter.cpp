#include "tests/e2e/ScreenPainter.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <stdexcept>

namespace druvel::e2e {

ScreenPainter::ScreenPainter(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_) != 0) {
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot open display " + display);
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    width_ = screen->width_in_pixels;
    height_ = screen->height_in_pixels;
    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, root_, 0, nullptr);
}

ScreenPainter::~ScreenPainter() {
    xcb_free_gc(connection_, gc_);
    xcb_disconnect(connection_);
}

void ScreenPainter::fill(int x, int y, int width, int height, Rgb colour) {
    // A 24-bit TrueColor visual: the pixel value is the colour.
    const std::uint32_t pixel = (std::uint32_t(colour.r) << 16) | (std::uint32_t(colour.g) << 8) | colour.b;
    xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &pixel);
    const xcb_rectangle_t rectangle{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                    static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
    xcb_poly_fill_rectangle(connection_, root_, gc_, 1, &rectangle);
    // A round trip: the server has drawn the rectangle when the reply arrives.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void ScreenPainter::fillQuadrant(int quadrant, Rgb colour) {
    const int w = width_ / 2;
    const int h = height_ / 2;
    fill((quadrant % 2) * w, (quadrant / 2) * h, w, h, colour);
}

std::pair<int, int> ScreenPainter::pointer() {
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr);
    if (reply == nullptr) {
        return {-1, -1};
    }
    const std::pair<int, int> at{reply->root_x, reply->root_y};
    std::free(reply);
    return at;
}

} // namespace druvel::e2e
