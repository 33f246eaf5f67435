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

// `file` (PNG, JPEG or classic TIFF) with its header rewritten to declare width × height; the PNG's
// header checksum is recomputed so that the header itself still reads as valid.
Bytes declaringDimensions(Bytes file, std::uint32_t width, std::uint32_t height);

} // namespace druvel::appclipboard::testing
