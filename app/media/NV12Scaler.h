#pragma once

#include "app/media/NV12Converter.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace druvel::media {

// Scales a grabbed BGRX picture to another size and converts it to NV12, BT.709 video range, in one
// pass: the grabbed pixels are read once and nothing of the source's size is written.
//
// Luma: each source pixel's luma (the matrix and range of NV12Converter, kept with 6 fractional
// bits), filtered vertically and then horizontally. Chroma: U and V of each 2 × 2 block of source
// pixels (so chroma sits between its two luma rows, as libswscale places it), filtered the same way
// from the source's half size to the output's. The filter is a triangle: plain bilinear when
// enlarging, and when reducing a triangle as wide as one output pixel on either side, so every
// source pixel counts (libswscale's SWS_BILINEAR does the same). Weights have 14 fractional bits and
// add up to exactly one, so a flat colour stays exact. Horizontal taps are gathered with AVX2 where
// the processor has it (eight samples a lane picked by byte shuffles when the reduction allows, else
// gathered); the portable path gives the same bytes. Luma and chroma rows are made in turn, so the
// source rows chroma reads were just read for luma and are still in the cache.
//
// A rectangle of the output can be converted alone into a kept picture: reach() tells which output
// rectangle a changed source rectangle affects, footprint() which source rectangle an output
// rectangle reads. Converting reach(changed) from a source that holds footprint(reach(changed)) as
// it is now gives the bytes a conversion of the whole picture gives there. A scaler is immutable
// once made: one may convert several rectangles on several threads at once.
class NV12Scaler {
public:
    using Rect = NV12Converter::Rect;
    using Path = NV12Converter::Path;
    using Destination = NV12Converter::Destination;

    // Pixels of the source picture covering `area` (in the whole source picture's coordinates):
    // the pixel (area.x, area.y) is at `pixels`.
    struct Source {
        const std::uint8_t* pixels = nullptr;  // 4 bytes per pixel: B, G, R, X
        std::size_t stride = 0;                // bytes per row
        Rect area;
    };

    // Output sizes are even; every size is at least 2 and at most 16384. Asking for avx2 without it
    // gives portable.
    NV12Scaler(std::int32_t sourceWidth, std::int32_t sourceHeight, std::int32_t outputWidth,
               std::int32_t outputHeight, Path path = Path::automatic);

    Path path() const { return path_; }
    std::int32_t sourceWidth() const { return sourceWidth_; }
    std::int32_t sourceHeight() const { return sourceHeight_; }
    std::int32_t outputWidth() const { return outputWidth_; }
    std::int32_t outputHeight() const { return outputHeight_; }

    // The output rectangle (even corners, within the output) whose samples depend on the source
    // pixels of `changed`; empty when `changed` misses the source.
    Rect reach(Rect changed) const;
    // The source rectangle whose pixels a conversion of the output rectangle `out` reads (`out`
    // clipped and widened to even corners first); empty for an empty `out`.
    Rect footprint(Rect out) const;

    // Converts the output rectangle `out` (clipped and widened to even corners) into `destination`,
    // a picture of the output's size. `source` must cover footprint(out).
    void convert(const Source& source, const Destination& destination, Rect out) const;

    // One axis: for each output sample, the first source sample it reads and `taps` weights
    // (14 fractional bits, adding up to 1 << 14) for it and the samples after it; the weights past
    // the last that counts are 0. `end` is one past the last source sample with a weight.
    struct Axis {
        std::int32_t taps = 0;
        std::int32_t sourceSize = 0;
        std::vector<std::int32_t> begin, end;
        std::vector<std::int16_t> weights;  // taps per output sample
    };
    // The triangle filter from `sourceSize` samples to `outputSize` (exposed for tests).
    static Axis makeAxis(std::int32_t sourceSize, std::int32_t outputSize);

    // A horizontal axis laid out for the vector path: per pair of taps p, one 32-bit word per output
    // holding the weights of taps 2p and 2p + 1; and, when the taps of every four outputs lie within
    // eight samples (reductions up to about 1.6), per pair and per four outputs the byte shuffle
    // that picks each output's two samples out of the eight from the first output's first tap.
    struct Lanes {
        std::vector<std::int32_t> pairs;
        std::vector<std::uint8_t> shuffles;  // [pair][group of four][16 bytes]
        bool shuffled = false;
    };
    static Lanes makeLanes(const Axis& axis);

private:
    // Output samples [first, last) of an axis whose source samples fall in [from, to).
    static std::pair<std::int32_t, std::int32_t> reached(const Axis& axis, std::int32_t from, std::int32_t to);


    std::int32_t sourceWidth_, sourceHeight_, outputWidth_, outputHeight_;
    Path path_;
    Axis lumaX_, lumaY_, chromaX_, chromaY_;
    Lanes lumaLanes_, chromaLanes_;
};

}  // namespace druvel::media
