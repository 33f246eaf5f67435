#include "app/media/NV12Converter.h"
#include "tests/app/media/TestPictures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace druvel::media {
namespace {

using Rect = NV12Converter::Rect;

using Picture = test::BgrxPicture;
using Nv12 = test::Nv12Picture;
using test::largestDifference;

Nv12 swscaleConversion(const Picture& picture) {
    Nv12 out(picture.width, picture.height);
    SwsContext* scaler = sws_getContext(picture.width, picture.height, AV_PIX_FMT_BGR0, picture.width, picture.height,
                                        AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    const std::uint8_t* src[] = {picture.bytes.data()};
    const int srcStride[] = {static_cast<int>(picture.stride)};
    std::uint8_t* dst[] = {out.luma.data(), out.chroma.data()};
    const int dstStride[] = {static_cast<int>(out.lumaStride), static_cast<int>(out.chromaStride)};
    sws_scale(scaler, src, srcStride, 0, picture.height, dst, dstStride);
    sws_freeContext(scaler);
    return out;
}

std::vector<NV12Converter::Path> paths() {
    std::vector<NV12Converter::Path> list{NV12Converter::Path::portable};
    if (NV12Converter(NV12Converter::Path::avx2).path() == NV12Converter::Path::avx2) {
        list.push_back(NV12Converter::Path::avx2);
    } else {
        std::printf("no AVX2 here: only the portable path is tested\n");
    }
    return list;
}

// Both paths give libswscale's numbers within one step, on sizes that exercise the vector blocks
// and their tails (widths not a multiple of 32, a 1080p frame), and the same bytes. On pictures of a
// few rows libswscale narrows its vertical filter, so there only the paths are compared.
TEST(NV12Converter, wholePictureMatchesTheSwscaleConversionWithinOne) {
    const std::pair<std::int32_t, std::int32_t> sizes[] = {{2, 2},    {34, 2},     {96, 6},
                                                           {34, 16},  {98, 18},    {642, 362},
                                                           {1280, 720}, {1920, 1080}};
    for (const auto& [w, h] : sizes) {
        const bool likeSwscale = h >= 16;
        const Picture picture(w, h, static_cast<unsigned>(w * 7 + h));
        const Nv12 reference = swscaleConversion(picture);
        std::optional<Nv12> first;
        for (const auto path : paths()) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " path " + std::to_string(int(path)));
            Nv12 out(w, h);
            NV12Converter(path).convert(picture.source(), out.destination());
            std::string where;
            const int worst = largestDifference(out, reference, &where);
            if (likeSwscale) {
                EXPECT_LE(worst, 1) << where;
            }
            if (first) {
                EXPECT_EQ(largestDifference(out, *first, &where), 0) << "the paths differ at " << where;
            } else {
                first = std::move(out);
            }
        }
    }
}

// A kept picture updated only where the source changed equals a conversion of the whole picture:
// rectangles at odd places and of odd sizes, several per frame, at the picture's edges and beyond.
TEST(NV12Converter, rectanglesConvertedIntoAKeptPictureEqualAWholeConversion) {
    constexpr std::int32_t w = 322, h = 182;
    for (const auto path : paths()) {
        SCOPED_TRACE("path " + std::to_string(int(path)));
        const NV12Converter converter(path);
        Picture picture(w, h, 5);
        Nv12 kept(w, h);
        converter.convert(picture.source(), kept.destination());
        std::mt19937 random(11);
        const std::vector<std::vector<Rect>> frames = {
            {{1, 1, 1, 1}},                             // one pixel at odd corners
            {{0, 0, w, 1}, {0, h - 1, w, 1}},           // the first and last rows
            {{37, 51, 3, 9}, {40, 60, 33, 1}},          // adjacent, sharing a chroma row
            {{-5, 170, 40, 30}, {300, -4, 50, 15}},     // reaching past the edges
            {{101, 77, 64, 33}, {5, 120, 1, 61}, {250, 9, 71, 170}},
        };
        for (std::size_t f = 0; f < frames.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            // Every damaged rectangle is grabbed before any is converted.
            for (const Rect& r : frames[f]) {
                for (std::int32_t y = std::max(r.y, 0); y < std::min(r.y + r.height, h); ++y) {
                    for (std::int32_t x = std::max(r.x, 0); x < std::min(r.x + r.width, w); ++x) {
                        picture.paint(x, y, random, (x + 97 * int(f + 1)) % w);  // other content
                    }
                }
            }
            for (const Rect& r : frames[f]) {
                converter.convert(picture.source(), kept.destination(), r);
            }
            Nv12 whole(w, h);
            converter.convert(picture.source(), whole.destination());
            std::string where;
            EXPECT_EQ(largestDifference(kept, whole, &where), 0) << where;
        }
    }
}

// An odd last column and row are left out, never read past (the picture here ends at its last pixel).
TEST(NV12Converter, anOddPictureConvertsItsEvenPart) {
    const Picture odd(67, 19, 3, 0);
    for (const auto path : paths()) {
        SCOPED_TRACE("path " + std::to_string(int(path)));
        const NV12Converter converter(path);
        Nv12 fromOdd(67, 19), fromEven(67, 19);
        converter.convert(odd.source(), fromOdd.destination());
        converter.convert(odd.source(), fromOdd.destination(), {60, 10, 20, 20});
        converter.convert({odd.bytes.data(), odd.stride, 66, 18}, fromEven.destination());
        EXPECT_EQ(fromOdd.luma, fromEven.luma);
        EXPECT_EQ(fromOdd.chroma, fromEven.chroma);
    }
}

TEST(NV12Converter, rectanglesAreClippedAndWidenedToTheChromaGrid) {
    struct Case {
        Rect in, out;
    };
    const Case cases[] = {
        {{0, 0, 10, 6}, {0, 0, 10, 6}},
        {{3, 5, 1, 1}, {2, 4, 2, 2}},
        {{3, 5, 4, 4}, {2, 4, 6, 6}},
        {{-3, -1, 8, 4}, {0, 0, 6, 4}},
        {{95, 55, 20, 20}, {94, 54, 6, 6}},  // a 100 x 60 picture
        {{100, 0, 5, 5}, {}},
        {{10, 10, 0, 5}, {}},
        {{10, 10, 5, -1}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NV12Converter::aligned(c.in, 100, 60), c.out)
            << c.in.x << "," << c.in.y << " " << c.in.width << "x" << c.in.height;
    }
}

}  // namespace
}  // namespace druvel::media
