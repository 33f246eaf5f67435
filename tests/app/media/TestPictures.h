#pragma once

// BGRX pictures to convert and NV12 pictures to convert into, for the converter and scaler tests.

#include "app/media/NV12Converter.h"
#include "app/media/NV12Scaler.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace druvel::media::test {

// A BGRX picture whose rows are `padding` bytes longer than its pixels: smooth gradients in a
// third of it, noise in another, hard one- and three-pixel edges of saturated colours in the last
// (as a desktop has them); the fourth byte is noise too.
struct BgrxPicture {
    std::int32_t width, height;
    std::size_t stride;
    std::vector<std::uint8_t> bytes;

    BgrxPicture(std::int32_t w, std::int32_t h, unsigned seed, std::size_t padding = 20)
        : width(w), height(h), stride(4 * static_cast<std::size_t>(w) + padding),
          bytes(stride * static_cast<std::size_t>(h)) {
        std::mt19937 random(seed);
        for (std::int32_t y = 0; y < h; ++y) {
            for (std::int32_t x = 0; x < w; ++x) {
                paint(x, y, random, x);
            }
        }
    }

    std::uint8_t* at(std::int32_t x, std::int32_t y) {
        return bytes.data() + static_cast<std::size_t>(y) * stride + 4 * static_cast<std::size_t>(x);
    }
    const std::uint8_t* at(std::int32_t x, std::int32_t y) const { return const_cast<BgrxPicture*>(this)->at(x, y); }

    // The pixel at (x, y) gets what column `column` has (noise drawn anew); another `variant` turns
    // the thirds and shifts the colours, so that a repainted area differs from what was there.
    void paint(std::int32_t x, std::int32_t y, std::mt19937& random, std::int32_t column, int variant = 0) {
        std::uint8_t* p = at(x, y);
        const auto r = random();
        const int band = (column * 3 / width + variant) % 3;
        if (band == 0) {
            p[0] = static_cast<std::uint8_t>(column * 255 / width + variant * 40);
            p[1] = static_cast<std::uint8_t>(y * 255 / height);
            p[2] = static_cast<std::uint8_t>(255 - (column + y) * 255 / (width + height));
        } else if (band == 1) {
            p[0] = static_cast<std::uint8_t>(r);
            p[1] = static_cast<std::uint8_t>(r >> 8);
            p[2] = static_cast<std::uint8_t>(r >> 16);
        } else {
            static constexpr std::uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
            const int block = (column / (column % 7 < 3 ? 1 : 3) + y / (y % 5 < 2 ? 1 : 3) + variant) % 4;
            std::copy(colours[block], colours[block] + 3, p);
        }
        p[3] = static_cast<std::uint8_t>(r >> 24);
    }

    NV12Converter::Source source() const { return {bytes.data(), stride, width, height}; }
    NV12Scaler::Source whole() const { return {bytes.data(), stride, {0, 0, width, height}}; }

    // A copy of `area` alone, packed (as a grab of it lands in shared memory): reading outside it
    // is caught by the address sanitizer.
    std::vector<std::uint8_t> grab(const NV12Converter::Rect& area) const {
        const std::size_t row = 4 * static_cast<std::size_t>(area.width);
        std::vector<std::uint8_t> out(row * static_cast<std::size_t>(area.height));
        for (std::int32_t y = 0; y < area.height; ++y) {
            std::copy_n(at(area.x, area.y + y), row, out.data() + static_cast<std::size_t>(y) * row);
        }
        return out;
    }
};

// An NV12 picture with padded rows.
struct Nv12Picture {
    std::int32_t width, height;
    std::size_t lumaStride, chromaStride;
    std::vector<std::uint8_t> luma, chroma;

    Nv12Picture(std::int32_t w, std::int32_t h)
        : width(w), height(h), lumaStride(static_cast<std::size_t>(w) + 6),
          chromaStride(static_cast<std::size_t>(w) + 10), luma(lumaStride * static_cast<std::size_t>(h)),
          chroma(chromaStride * static_cast<std::size_t>(h / 2)) {}

    NV12Converter::Destination destination() { return {luma.data(), lumaStride, chroma.data(), chromaStride}; }
    std::uint8_t y(std::int32_t x, std::int32_t row) const {
        return luma[static_cast<std::size_t>(row) * lumaStride + static_cast<std::size_t>(x)];
    }
    // Byte `x` of chroma row `row` (U and V interleaved).
    std::uint8_t c(std::int32_t x, std::int32_t row) const {
        return chroma[static_cast<std::size_t>(row) * chromaStride + static_cast<std::size_t>(x)];
    }
};

// The largest difference of two pictures' visible samples (the first one's size), and where.
inline int largestDifference(const Nv12Picture& a, const Nv12Picture& b, std::string* where) {
    int worst = 0;
    *where = "none";
    for (std::int32_t row = 0; row < a.height; ++row) {
        for (std::int32_t x = 0; x < a.width; ++x) {
            if (const int d = std::abs(a.y(x, row) - b.y(x, row)); d > worst) {
                worst = d;
                *where = "luma x " + std::to_string(x) + " y " + std::to_string(row);
            }
            if (row < a.height / 2) {
                if (const int d = std::abs(a.c(x, row) - b.c(x, row)); d > worst) {
                    worst = d;
                    *where = "chroma byte " + std::to_string(x) + " row " + std::to_string(row);
                }
            }
        }
    }
    return worst;
}

} // namespace druvel::media::test
