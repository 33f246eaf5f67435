#pragma once

// Draws solid rectangles on the root window of an X display, as an application would change the
// screen: one connection of its own, each call flushed and confirmed by a round trip, so that the
// drawing is on the screen when the call returns.

#include <cstdint>
#include <string>
#include <utility>

struct xcb_connection_t;

namespace druvel::e2e {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

class ScreenPainter {
public:
    // Throws std::runtime_error when the display cannot be opened.
    explicit ScreenPainter(const std::string& display);
    ~ScreenPainter();
    ScreenPainter(const ScreenPainter&) = delete;
    ScreenPainter& operator=(const ScreenPainter&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }

    void fill(int x, int y, int width, int height, Rgb colour);
    // Quadrant 0 top left, 1 top right, 2 bottom left, 3 bottom right.
    void fillQuadrant(int quadrant, Rgb colour);
    // Where the pointer is on the screen.
    std::pair<int, int> pointer();

private:
    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint32_t gc_ = 0;
    int width_ = 0;
    int height_ = 0;
};

} // namespace druvel::e2e
