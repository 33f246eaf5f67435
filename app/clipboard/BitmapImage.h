#pragma once

// Decoding and encoding of clipboard images: PNG through libpng, JPEG through libjpeg-turbo, TIFF
// through libtiff. A small file can declare an enormous picture (a 400 KB PNG of 10,000 × 10,000
// pixels) or make a decoder work for minutes, so every conversion is bounded:
// - Pixels: every decoder first reads the dimensions the file declares and refuses, without
//   decoding, a picture of more than maxDecodedPixels pixels or a side over maxImageSide.
// - Memory inside the libraries: libpng's own size limits (and ancillary chunks such as text and
//   colour profiles skipped unread), libjpeg's max_memory_to_use, libtiff's largest single
//   allocation and largest strip or tile.
// - Time: a progressive JPEG may have at most maxJpegScans scans, and decoders and encoders check
//   their ConversionBudget between rows (TIFF between bands of strips or tiles) and give up once
//   it is spent.
// Encoders write in one pass into a buffer that grows as needed.

#include "app/clipboard/ConversionBudget.h"
#include "platform/Bytes.h"

#include <cstdint>
#include <optional>

namespace druvel::appclipboard {

enum class ImageFormat { png, jpeg, tiff };

// The largest picture decoded: 40 megapixels, a 160 MB RGBA buffer. An 8K screen (33 M pixels) and
// the photos of phone cameras fit; a clipboard image travels within 20 MiB anyway.
inline constexpr std::uint64_t maxDecodedPixels = 40'000'000;
// The longest side decoded, in pixels.
inline constexpr std::uint32_t maxImageSide = 65'535;
// The most scans a progressive JPEG may have (ordinary encoders write about ten).
inline constexpr int maxJpegScans = 100;

struct ImageDimensions {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ImageDimensions&) const = default;
};

// The format by its leading bytes; none for anything else.
std::optional<ImageFormat> sniffImageFormat(ByteView data);
// The width and height the file declares, read from its header only; none when the header cannot
// be read.
std::optional<ImageDimensions> declaredImageDimensions(ByteView data);
// Whether a picture of these dimensions may be decoded (not empty, at most maxDecodedPixels, no
// side over maxImageSide).
bool withinDecodeCap(ImageDimensions dimensions);

// A decoded picture: straight (not premultiplied) RGBA, 8 bits per sample, rows top to bottom.
class BitmapImage {
public:
    // Decodes PNG, JPEG or TIFF (its first page); none when the data is not one of them, is damaged,
    // declares more pixels than the cap, needs more than the libraries' limits allow, or the
    // budget is spent before the picture is whole.
    static std::optional<BitmapImage> decode(ByteView data, const ConversionBudget& budget = {});
    // Wraps pixels; none when their count does not match the dimensions.
    static std::optional<BitmapImage> fromRGBA(std::uint32_t width, std::uint32_t height, Bytes rgba);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    const Bytes& rgba() const { return rgba_; }

    // The picture as PNG (RGBA, 8 bits); none when encoding fails or the budget is spent first.
    std::optional<Bytes> pngRepresentation(const ConversionBudget& budget = {}) const;
    // The picture as an uncompressed TIFF (RGBA, 8 bits, unassociated alpha); none when encoding
    // fails or the budget is spent first.
    std::optional<Bytes> tiffRepresentation(const ConversionBudget& budget = {}) const;

private:
    BitmapImage(std::uint32_t width, std::uint32_t height, Bytes rgba)
        : width_(width), height_(height), rgba_(std::move(rgba)) {}

    std::uint32_t width_;
    std::uint32_t height_;
    Bytes rgba_;
};

} // namespace druvel::appclipboard
