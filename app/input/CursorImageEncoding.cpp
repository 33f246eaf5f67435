#include "app/input/CursorImageEncoding.h"

#include "platform/Saturating.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <limits>

namespace druvel::input {

namespace {

constexpr std::uint32_t fnvOffsetBasis = 0x811C9DC5;
constexpr std::uint32_t fnvPrime = 16777619;

struct Fnv1a {
    std::uint32_t hash = fnvOffsetBasis;

    void mixByte(std::uint8_t byte) { hash = (hash ^ byte) * fnvPrime; }
    void mix64(std::int64_t value) {
        auto bits = static_cast<std::uint64_t>(value);
        for (int i = 0; i < 8; ++i) {
            mixByte(static_cast<std::uint8_t>(bits & 0xFF));
            bits >>= 8;
        }
    }
};

std::int64_t sixtyFourths(double points) {
    return platform::clampToInteger<std::int64_t>(std::round(points * 64.0));
}

bool hasValidPixels(const CursorImage& image) {
    if (image.width <= 0 || image.height <= 0) {
        return false;
    }
    const auto expected = static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height) * 4;
    return image.premultipliedRGBA.size() == expected;
}

struct PngWriteState {
    Bytes output;
};

void appendPngBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<PngWriteState*>(png_get_io_ptr(png));
    state->output.insert(state->output.end(), data, data + length);
}

void flushNothing(png_structp) {}

} // namespace

std::optional<std::uint32_t> cursorShapeID(const CursorImageSnapshot& snapshot) {
    const CursorImage& image = snapshot.image;
    if (!hasValidPixels(image)) {
        return std::nullopt;
    }
    Fnv1a fnv;
    fnv.mix64(image.width);
    fnv.mix64(image.height);
    fnv.mix64(sixtyFourths(snapshot.hotspot.x));
    fnv.mix64(sixtyFourths(snapshot.hotspot.y));
    fnv.mix64(sixtyFourths(snapshot.pointSize.width));
    fnv.mix64(sixtyFourths(snapshot.pointSize.height));
    for (const std::uint8_t byte : image.premultipliedRGBA) {
        fnv.mixByte(byte);
    }
    return fnv.hash == 0 ? 1 : fnv.hash;
}

Bytes premultipliedRGBAFromARGB(const std::uint32_t* pixels, std::size_t count) {
    Bytes rgba(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t p = pixels[i];
        rgba[i * 4 + 0] = static_cast<std::uint8_t>((p >> 16) & 0xFF);
        rgba[i * 4 + 1] = static_cast<std::uint8_t>((p >> 8) & 0xFF);
        rgba[i * 4 + 2] = static_cast<std::uint8_t>(p & 0xFF);
        rgba[i * 4 + 3] = static_cast<std::uint8_t>((p >> 24) & 0xFF);
    }
    return rgba;
}

Bytes straightRGBA(ByteView premultiplied) {
    Bytes out(premultiplied.size() - premultiplied.size() % 4);
    for (std::size_t i = 0; i + 3 < premultiplied.size(); i += 4) {
        const unsigned alpha = premultiplied[i + 3];
        out[i + 3] = static_cast<std::uint8_t>(alpha);
        if (alpha == 0) {
            continue;
        }
        for (std::size_t c = 0; c < 3; ++c) {
            // A premultiplied component above alpha is malformed; clamp it to full intensity.
            const unsigned value = (premultiplied[i + c] * 255u + alpha / 2) / alpha;
            out[i + c] = static_cast<std::uint8_t>(value > 255 ? 255 : value);
        }
    }
    return out;
}

std::optional<Bytes> cursorPNGData(const CursorImage& image) {
    if (!hasValidPixels(image)) {
        return std::nullopt;
    }
    const Bytes rgba = straightRGBA(image.premultipliedRGBA);

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        return std::nullopt;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return std::nullopt;
    }
    PngWriteState state;
    std::vector<png_const_bytep> rows(static_cast<std::size_t>(image.height));
    // libpng reports errors by longjmp: nothing with a destructor may be created after this point.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::nullopt;
    }
    png_set_write_fn(png, &state, appendPngBytes, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
    for (std::size_t y = 0; y < rows.size(); ++y) {
        rows[y] = rgba.data() + y * stride;
    }
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::move(state.output);
}

} // namespace druvel::input
