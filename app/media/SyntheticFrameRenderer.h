#pragma once

#include "hostcore/FrameBuffer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace druvel::media {

// Draws a page of sample text and code lines once, twice the output height, converts it to NV12
// (BT.709, video range), and cuts each frame out of it with a plain row copy at a scroll offset.
//
// The page: white, with a dark right column from 0.62 of the width. The text column has lines of
// 22 to 32 pixels, every ninth line (4, 13, 22, ...) a marked line: a coloured bar with text in
// a second colour; the code column has 24-pixel lines in five colours.
class SyntheticFrameRenderer {
public:
    struct Colour {
        double r, g, b;
    };
    // Bar and text colours of the marked lines, by (line / 9) mod 3.
    static constexpr std::array<std::array<Colour, 2>, 3> markedColours = {{
        {{{0.1, 0.2, 0.9}, {0.95, 0.15, 0.1}}},
        {{{0.9, 0.1, 0.1}, {0.1, 0.3, 1.0}}},
        {{{0.1, 0.6, 0.2}, {0.9, 0.2, 0.7}}},
    }};
    static constexpr std::array<Colour, 5> codeColours = {{
        {0.98, 0.55, 0.25}, {0.45, 0.7, 1.0}, {0.55, 0.85, 0.45}, {0.85, 0.85, 0.85}, {0.95, 0.4, 0.6}}};
    static const std::array<std::string_view, 7> samples;

    // Width and height even and positive; throws std::invalid_argument otherwise.
    SyntheticFrameRenderer(std::int32_t width, std::int32_t height);

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }

    // The frame at a scroll offset in rows, or nullptr when every pooled buffer is still held
    // downstream.
    std::shared_ptr<hostcore::FrameBuffer> render(std::int64_t offset);

    // The first canvas row of the frame at `offset`: offset mod height, rounded down to even.
    std::int64_t startRow(std::int64_t offset) const;

    // Where the text column's lines lie on the page: top row and height of line i, and whether it
    // is marked.
    struct TextLine {
        double top;
        double size;
        bool marked;
    };
    static std::vector<TextLine> textLines(std::int32_t pageHeight);

private:
    std::int32_t width_;
    std::int32_t height_;
    // NV12 canvas of width × 2·height.
    std::vector<std::uint8_t> lumaCanvas_;
    std::vector<std::uint8_t> chromaCanvas_;
    std::shared_ptr<hostcore::FramePool> pool_;
};

} // namespace druvel::media
