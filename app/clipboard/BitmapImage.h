#pragma once

// Decoding and encoding of clipboard images: PNG through libpng, JPEG through libjpeg-turbo, TIFF
// through libtiff. Every decoder first reads the dimensions the file declares and refuses, without
// decoding, an image of more than maxDecodedPixels pixels: a small file can declare an enormous
// picture, and decoding it would allocate gigabytes.

#include "platform/Bytes.h"

#include <cstdint>
#include <optional>

namespace druvel::appclipboard {

enum class ImageFormat { png, jpeg, tiff };

// The largest picture decoded: 100 megapixels (a 400 MB RGBA buffer).
inline constexpr std::uint64_t maxDecodedPixels = 100'000'000;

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
// Whether a picture of these dimensions may be decoded (not empty, at most maxDecodedPixels).
bool withinDecodeCap(ImageDimensions dimensions);

// A decoded picture: straight (not premultiplied) RGBA, 8 bits per sample, rows top to bottom.
class BitmapImage {
public:
    // Decodes PNG, JPEG or TIFF (its first page); none when the data is not one of them, is damaged,
    // or declares more pixels than the cap.
    static std::optional<BitmapImage> decode(ByteView data);
    // Wraps pixels; none when their count does not match the dimensions.
    static std::optional<BitmapImage> fromRGBA(std::uint32_t width, std::uint32_t height, Bytes rgba);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    const Bytes& rgba() const { return rgba_; }

    // The picture as PNG (RGBA, 8 bits); none when encoding fails.
    std::optional<Bytes> pngRepresentation() const;
    // The picture as an uncompressed TIFF (RGBA, 8 bits, unassociated alpha); none when encoding fails.
    std::optional<Bytes> tiffRepresentation() const;

private:
    BitmapImage(std::uint32_t width, std::uint32_t height, Bytes rgba)
        : width_(width), height_(height), rgba_(std::move(rgba)) {}

    std::uint32_t width_;
    std::uint32_t height_;
    Bytes rgba_;
};

} // namespace druvel::appclipboard
