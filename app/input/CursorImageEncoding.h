#pragma once

#include "app/input/CursorSystemReading.h"
#include "platform/Bytes.h"

#include <cstdint>
#include <optional>

namespace druvel::input {

// The shape identifier of a cursor: FNV-1a (32 bits) over the pixel width and height, the hot spot
// and point size in 1/64 points (each rounded half away from zero, mixed as signed 64-bit values,
// least significant byte first), then every byte of the premultiplied RGBA pixels. 0 becomes 1, so
// that 0 never names a shape. Absent for an image without pixels or whose buffer does not match its
// size.
std::optional<std::uint32_t> cursorShapeID(const CursorImageSnapshot& snapshot);

// The image as PNG with straight (un-premultiplied) RGBA; absent when it cannot be encoded.
std::optional<Bytes> cursorPNGData(const CursorImage& image);

// Premultiplied ARGB words (alpha in the top byte, as X servers hand cursors out) to premultiplied
// RGBA bytes.
Bytes premultipliedRGBAFromARGB(const std::uint32_t* pixels, std::size_t count);

// Premultiplied RGBA bytes to straight RGBA bytes (colour components divided by alpha, rounded to
// nearest; a fully transparent pixel becomes all zero).
Bytes straightRGBA(ByteView premultiplied);

} // namespace druvel::input
