#include "app/media/CursorOverlay.h"

#include <gtest/gtest.h>

#include <vector>

namespace druvel::media {
namespace {

// A 3 × 2 cursor whose hot spot is its middle pixel of the top row: opaque red, half-transparent
// white (premultiplied), fully transparent; then opaque blue, green and black.
CursorImage cursorAt(std::int32_t x, std::int32_t y) {
    return {x, y, 1, 0, 3, 2, {0xFFFF0000u, 0x80808080u, 0x00000000u, 0xFF0000FFu, 0xFF00FF00u, 0xFF000000u}};
}

struct Area {
    std::int32_t width, height;
    std::vector<std::uint8_t> bytes;
    Area(std::int32_t w, std::int32_t h) : width(w), height(h), bytes(static_cast<std::size_t>(w * h) * 4, 100) {}
    std::vector<int> bgr(std::int32_t x, std::int32_t y) const {
        const auto* p = bytes.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
        return {p[0], p[1], p[2]};
    }
};

TEST(CursorOverlay, blendsThePremultipliedImageAtItsHotSpot) {
    Area area(6, 4);
    // The area shows the root pixels from (10, 20); the pointer is at root (12, 21).
    drawCursor(cursorAt(12, 21), area.bytes.data(), 24, 10, 20, 6, 4);
    EXPECT_EQ(area.bgr(1, 1), (std::vector<int>{0, 0, 255}));           // red
    EXPECT_EQ(area.bgr(2, 1), (std::vector<int>{177, 177, 177}));       // 128 + 100 × 127 / 255
    EXPECT_EQ(area.bgr(3, 1), (std::vector<int>{100, 100, 100}));       // transparent
    EXPECT_EQ(area.bgr(1, 2), (std::vector<int>{255, 0, 0}));           // blue
    EXPECT_EQ(area.bgr(3, 2), (std::vector<int>{0, 0, 0}));             // black
    EXPECT_EQ(area.bgr(0, 1), (std::vector<int>{100, 100, 100}));       // left of it
    EXPECT_EQ(area.bgr(1, 3), (std::vector<int>{100, 100, 100}));       // below it
}

// Parts of the cursor outside the area are left out, on every side, without touching memory
// outside the area.
TEST(CursorOverlay, isClippedToTheArea) {
    for (const auto& [x, y] : {std::pair{10, 19}, std::pair{9, 20}, std::pair{16, 22}, std::pair{15, 23},
                               std::pair{100, 100}, std::pair{-5, -5}}) {
        Area area(6, 4);
        drawCursor(cursorAt(x, y), area.bytes.data(), 24, 10, 20, 6, 4);
        int changed = 0;
        for (std::int32_t py = 0; py < 4; ++py) {
            for (std::int32_t px = 0; px < 6; ++px) {
                changed += area.bgr(px, py) != std::vector<int>{100, 100, 100} ? 1 : 0;
            }
        }
        EXPECT_LT(changed, 5) << x << "," << y;
    }
}

}  // namespace
}  // namespace druvel::media
