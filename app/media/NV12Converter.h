#pragma once

#include <cstddef>
#include <cstdint>

namespace druvel::media {

// Converts a grabbed BGRX (or BGRA, alpha ignored) picture to NV12, BT.709 video range, the same
// numbers libswscale gives for BGR0 -> NV12 with SWS_BILINEAR and full-range RGB in: luma per pixel,
// chroma from the two pixels of a column pair filtered vertically with the weights 1, 3, 3, 1 over
// the rows 2c-1 .. 2c+2 (the edge rows repeated), so chroma sits between the two luma rows of its
// pair. Fixed-point with 15-bit coefficients; an AVX2 path where the processor has it, a portable
// path otherwise, both giving the same bytes.
//
// A rectangle can be converted alone into a kept NV12 picture: it is widened to the chroma grid
// (even corners) and its luma rows are rewritten, together with every chroma row whose filter reads
// one of its rows, which is one chroma row beyond each edge. The result equals a conversion of the
// whole picture as long as the source holds the whole current picture (every damaged rectangle
// grabbed before any is converted, the rows around them unchanged since their last conversion).
class NV12Converter {
public:
    enum class Path { automatic, portable, avx2 };

    struct Source {
        const std::uint8_t* pixels = nullptr;  // 4 bytes per pixel: B, G, R, X
        std::size_t stride = 0;                // bytes per row
        std::int32_t width = 0;                // even (an odd last column or row is not converted)
        std::int32_t height = 0;               // even (likewise)
    };
    struct Destination {
        std::uint8_t* luma = nullptr;
        std::size_t lumaStride = 0;
        std::uint8_t* chroma = nullptr;  // interleaved U, V; width / 2 pairs per row, height / 2 rows
        std::size_t chromaStride = 0;
    };
    struct Rect {
        std::int32_t x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Rect&) const = default;
    };

    // automatic takes AVX2 when the processor has it; asking for avx2 without it gives portable.
    explicit NV12Converter(Path path = Path::automatic);

    Path path() const { return path_; }

    // The whole picture. Source and destination have the same size.
    void convert(const Source& source, const Destination& destination) const;

    // Only `rect` (clipped to the picture, widened to even corners; empty does nothing).
    void convert(const Source& source, const Destination& destination, Rect rect) const;

    // The rectangle a conversion of `rect` rewrites in luma pixels: `rect` clipped and widened to
    // even corners (width and height here even). The chroma rows it rewrites are y / 2 - 1 to (y + height) / 2, within the picture.
    static Rect aligned(Rect rect, std::int32_t width, std::int32_t height);

private:
    Path path_;
};

}  // namespace druvel::media
