#pragma once

// Small pictures in each clipboard format, and copies of them whose headers declare other
// dimensions (decompression bombs: a tiny file claiming an enormous picture).

#include "app/clipboard/BitmapImage.h"
#include "platform/Bytes.h"

#include <cstdint>

namespace druvel::appclipboard::testing {

// An opaque picture whose colours depend on the position and on `seed`.
BitmapImage pattern(std::uint32_t width, std::uint32_t height, std::uint8_t seed);
// The same with a column of half-transparent pixels.
BitmapImage translucentPattern(std::uint32_t width, std::uint32_t height);

Bytes pngOf(const BitmapImage& image);
Bytes tiffOf(const BitmapImage& image);
// One flat colour as a baseline JPEG (quality 95).
Bytes jpegOf(std::uint32_t width, std::uint32_t height, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// The picture as a TIFF compressed with deflate, in strips of `rowsPerStrip` rows or, when
// `tileSide` is given (a multiple of 16), in square tiles.
Bytes deflateTiffOf(const BitmapImage& image, std::uint32_t rowsPerStrip, std::uint32_t tileSide = 0);

// A PNG written through libpng's full interface: `rows` holds height rows of packed samples in the
// layout of the colour type and bit depth (16-bit samples big-endian); `palette` and
// `paletteAlpha` (RGB triples and alpha bytes) go with the palette colour type.
Bytes pngEncoded(std::uint32_t width, std::uint32_t height, int colourType, int bitDepth, bool interlaced,
                 const Bytes& rows, const Bytes& palette = {}, const Bytes& paletteAlpha = {});

// A progressive JPEG (flat grey, three components) whose scan script splits the AC coefficients
// into `bandsPerComponent` bands for each component: 1 + 3 × bands scans in all.
Bytes progressiveJpeg(std::uint32_t width, std::uint32_t height, int bandsPerComponent);

// `file` (PNG, JPEG or classic TIFF) with its header rewritten to declare width × height; the PNG's
// header checksum is recomputed so that the header itself still reads as valid.
Bytes declaringDimensions(Bytes file, std::uint32_t width, std::uint32_t height);

} // namespace druvel::appclipboard::testing
