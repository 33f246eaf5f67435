#include "app/media/NV12Scaler.h"
#include "tests/app/media/TestPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace druvel::media {
namespace {

using Rect = NV12Scaler::Rect;

using Screen = test::BgrxPicture;
using Nv12 = test::Nv12Picture;
using test::largestDifference;

std::vector<NV12Scaler::Path> paths() {
    std::vector<NV12Scaler::Path> list{NV12Scaler::Path::portable};
    if (NV12Scaler(4, 4, 2, 2, NV12Scaler::Path::avx2).path() == NV12Scaler::Path::avx2) {
        list.push_back(NV12Scaler::Path::avx2);
    } else {
        std::printf("no AVX2 here: only the portable path is tested\n");
    }
    return list;
}

std::string sizeName(std::int32_t sw, std::int32_t sh, std::int32_t ow, std::int32_t oh) {
    return std::to_string(sw) + "x" + std::to_string(sh) + " -> " + std::to_string(ow) + "x" + std::to_string(oh);
}

// The documented numbers in floating point: BT.709 video range from full-range RGB, luma per pixel
// and chroma per 2 x 2 block (the last pixel repeated at an odd edge), each filtered with the
// axes' weights down and across.
Nv12 referenceConversion(const Screen& s, std::int32_t ow, std::int32_t oh) {
    constexpr double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
    const auto lumaX = NV12Scaler::makeAxis(s.width, ow), lumaY = NV12Scaler::makeAxis(s.height, oh);
    const auto chromaX = NV12Scaler::makeAxis((s.width + 1) / 2, ow / 2);
    const auto chromaY = NV12Scaler::makeAxis((s.height + 1) / 2, oh / 2);
    const auto filter = [](const NV12Scaler::Axis& ax, const NV12Scaler::Axis& ay, std::int32_t ox, std::int32_t oy,
                           auto&& sample) {
        double sum = 0;
        for (std::int32_t j = 0; j < ay.taps; ++j) {
            const double wy = ay.weights[static_cast<std::size_t>(oy * ay.taps + j)] / 16384.0;
            for (std::int32_t i = 0; i < ax.taps && wy != 0; ++i) {
                const double wx = ax.weights[static_cast<std::size_t>(ox * ax.taps + i)] / 16384.0;
                if (wx != 0) {
                    sum += wy * wx * sample(ax.begin[static_cast<std::size_t>(ox)] + i, ay.begin[static_cast<std::size_t>(oy)] + j);
                }
            }
        }
        return static_cast<std::uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
    };
    const auto rgb = [&](std::int32_t x, std::int32_t y, double out[3]) {
        const std::uint8_t* p = s.at(x, y);
        out[0] = p[2], out[1] = p[1], out[2] = p[0];
    };
    Nv12 out(ow, oh);
    for (std::int32_t oy = 0; oy < oh; ++oy) {
        for (std::int32_t ox = 0; ox < ow; ++ox) {
            out.luma[static_cast<std::size_t>(oy) * out.lumaStride + static_cast<std::size_t>(ox)] =
                filter(lumaX, lumaY, ox, oy, [&](std::int32_t x, std::int32_t y) {
                    double c[3];
                    rgb(x, y, c);
                    return 16 + 219.0 / 255.0 * (kr * c[0] + kg * c[1] + kb * c[2]);
                });
        }
    }
    for (std::int32_t oy = 0; oy < oh / 2; ++oy) {
        for (std::int32_t ox = 0; ox < ow / 2; ++ox) {
            for (int plane = 0; plane < 2; ++plane) {
                out.chroma[static_cast<std::size_t>(oy) * out.chromaStride + static_cast<std::size_t>(2 * ox + plane)] =
                    filter(chromaX, chromaY, ox, oy, [&](std::int32_t cx, std::int32_t cy) {
                        double sum[3] = {0, 0, 0};
                        for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
                            double c[3];
                            rgb(std::min(2 * cx + dx, s.width - 1), std::min(2 * cy + dy, s.height - 1), c);
                            for (int k = 0; k < 3; ++k) {
                                sum[k] += c[k] / 4;
                            }
                        }
                        const double yy = kr * sum[0] + kg * sum[1] + kb * sum[2];
                        const double diff = plane == 0 ? (sum[2] - yy) / (2 * (1 - kb)) : (sum[0] - yy) / (2 * (1 - kr));
                        return 128 + 224.0 / 255.0 * diff;
                    });
            }
        }
    }
    return out;
}

// Each axis is the triangle filter: weights add up to exactly one, a reduction weighs every source
// sample, nothing is read outside the source, and the bounds never go back.
TEST(NV12Scaler, axesAreNormalisedTrianglesWithinTheSource) {
    const std::pair<std::int32_t, std::int32_t> cases[] = {{3840, 3248}, {2160, 1824}, {1920, 1624}, {1080, 912},
                                                           {331, 200},   {187, 112},   {61, 96},     {7, 2}};
    for (const auto& [n, m] : cases) {
        SCOPED_TRACE(std::to_string(n) + " -> " + std::to_string(m));
        const auto axis = NV12Scaler::makeAxis(n, m);
        std::vector<int> weighed(static_cast<std::size_t>(n));
        for (std::int32_t o = 0; o < m; ++o) {
            const auto at = static_cast<std::size_t>(o);
            ASSERT_GE(axis.begin[at], 0);
            ASSERT_LE(axis.end[at], n);
            if (o > 0) {
                ASSERT_GE(axis.begin[at], axis.begin[at - 1]);
                ASSERT_GE(axis.end[at], axis.end[at - 1]);
            }
            int sum = 0;
            for (std::int32_t k = 0; k < axis.taps; ++k) {
                const int w = axis.weights[at * static_cast<std::size_t>(axis.taps) + static_cast<std::size_t>(k)];
                ASSERT_GE(w, 0);
                if (w > 0) {
                    ASSERT_LT(axis.begin[at] + k, axis.end[at]);
                    ++weighed[static_cast<std::size_t>(axis.begin[at] + k)];
                }
                sum += w;
            }
            ASSERT_EQ(sum, 1 << 14);
        }
        if (n >= m) {
            EXPECT_EQ(std::count(weighed.begin(), weighed.end(), 0), 0) << "a source sample nobody reads";
        }
    }
    // 3840 -> 3248: output 0's centre is at 0.091 of a source pixel, the triangle 1.18 wide a side.
    const auto axis = NV12Scaler::makeAxis(3840, 3248);
    EXPECT_EQ(axis.taps, 4);
    EXPECT_EQ(axis.begin[0], 0);
    EXPECT_EQ(axis.end[0], 2);
}

// A whole conversion gives the documented numbers within one step on both paths, at reductions of
// the 4K screen's ratio and others, an enlargement and odd source sizes; the paths give the same
// bytes.
TEST(NV12Scaler, wholeConversionMatchesTheFilterInFloatingPointWithinOne) {
    struct Case {
        std::int32_t sw, sh, ow, oh;
    };
    const Case cases[] = {{480, 270, 406, 228}, {331, 187, 200, 112}, {101, 61, 160, 96},
                          {257, 143, 256, 142}, {64, 40, 2, 2}};
    for (const auto& c : cases) {
        const Screen screen(c.sw, c.sh, static_cast<unsigned>(c.sw + c.sh));
        const Nv12 reference = referenceConversion(screen, c.ow, c.oh);
        std::vector<Nv12> results;
        for (const auto path : paths()) {
            SCOPED_TRACE(sizeName(c.sw, c.sh, c.ow, c.oh) + " path " + std::to_string(int(path)));
            const NV12Scaler scaler(c.sw, c.sh, c.ow, c.oh, path);
            Nv12 out(c.ow, c.oh);
            scaler.convert(screen.whole(), out.destination(), {0, 0, c.ow, c.oh});
            std::string where;
            EXPECT_LE(largestDifference(out, reference, &where), 1) << where;
            results.push_back(std::move(out));
        }
        std::string where;
        EXPECT_EQ(largestDifference(results.front(), results.back(), &where), 0) << "the paths differ at " << where;
    }
}

// A flat colour stays exactly that colour, the same luma NV12Converter gives it, at any size.
TEST(NV12Scaler, aFlatColourScalesToItsOwnValues) {
    for (const std::uint32_t colour : {0x000000u, 0xFFFFFFu, 0x3366CCu, 0xFF0000u}) {
        Screen screen(97, 53, 1);
        for (std::size_t i = 0; i < screen.bytes.size(); i += 4) {
            screen.bytes[i] = static_cast<std::uint8_t>(colour);
            screen.bytes[i + 1] = static_cast<std::uint8_t>(colour >> 8);
            screen.bytes[i + 2] = static_cast<std::uint8_t>(colour >> 16);
        }
        Nv12 unscaled(96, 52), scaled(62, 34);
        NV12Converter().convert({screen.bytes.data(), screen.stride, 96, 52}, unscaled.destination());
        NV12Scaler(97, 53, 62, 34).convert(screen.whole(), scaled.destination(), {0, 0, 62, 34});
        for (std::int32_t y = 0; y < 34; ++y) {
            for (std::int32_t x = 0; x < 62; ++x) {
                ASSERT_NEAR(scaled.y(x, y), unscaled.y(0, 0), 1) << std::hex << colour;
                ASSERT_EQ(scaled.y(x, y), scaled.y(0, 0)) << std::hex << colour;
                if (y < 17) {
                    ASSERT_NEAR(scaled.c(x, y), unscaled.c(x % 2, 0), 1) << std::hex << colour;
                }
            }
        }
    }
}

// A kept picture updated only where the screen changed equals a whole conversion: random damage
// (single pixels, thin lines, large areas, rectangles reaching past the edges, several per frame),
// each converted from a grab of its footprint alone, after all were grabbed; in bands of `band`
// rows (even) as the capture shares a large change out, or whole.
void checkPartialDamage(std::int32_t sw, std::int32_t sh, std::int32_t ow, std::int32_t oh, NV12Scaler::Path path,
                        int frames, unsigned seed, std::int32_t band = 1 << 20) {
    SCOPED_TRACE(sizeName(sw, sh, ow, oh) + " path " + std::to_string(int(path)) + " band " + std::to_string(band));
    const NV12Scaler scaler(sw, sh, ow, oh, path);
    Screen screen(sw, sh, seed);
    Nv12 kept(ow, oh);
    scaler.convert(screen.whole(), kept.destination(), {0, 0, ow, oh});
    std::mt19937 random(seed);
    const auto pick = [&](std::int32_t low, std::int32_t high) {
        return std::uniform_int_distribution<std::int32_t>(low, high)(random);
    };
    for (int f = 0; f < frames; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        std::vector<Rect> damage;
        for (int n = pick(1, 4); n > 0; --n) {
            switch (pick(0, 4)) {
            case 0: damage.push_back({pick(0, sw - 1), pick(0, sh - 1), 1, 1}); break;
            case 1: damage.push_back({0, pick(0, sh - 1), sw, pick(1, 2)}); break;
            case 2: damage.push_back({pick(0, sw - 1), 0, pick(1, 3), sh}); break;
            case 3: damage.push_back({pick(-20, sw - 5), pick(-20, sh - 5), pick(1, sw / 2), pick(1, sh / 2)}); break;
            default: damage.push_back({pick(sw - 9, sw - 1), pick(sh - 9, sh - 1), 30, 30}); break;
            }
        }
        for (const Rect& d : damage) {
            for (std::int32_t y = std::max(d.y, 0); y < std::min(d.y + d.height, sh); ++y) {
                for (std::int32_t x = std::max(d.x, 0); x < std::min(d.x + d.width, sw); ++x) {
                    screen.paint(x, y, random, x, f + 1);
                }
            }
        }
        std::vector<std::pair<Rect, std::vector<std::uint8_t>>> grabs;
        for (const Rect& d : damage) {
            const Rect out = scaler.reach(d);
            const Rect area = scaler.footprint(out);
            ASSERT_GE(area.x, 0);
            ASSERT_GE(area.y, 0);
            ASSERT_LE(area.x + area.width, sw);
            ASSERT_LE(area.y + area.height, sh);
            grabs.emplace_back(out, screen.grab(area));
        }
        for (const auto& [out, pixels] : grabs) {
            const Rect area = scaler.footprint(out);
            // In bands of the picture's rows, each converting the rows of the change that lie in it.
            for (std::int32_t first = 0; first < oh; first += band) {
                const std::int32_t top = std::max(out.y, first);
                const std::int32_t bottom = std::min(out.y + out.height, first + band);
                if (top < bottom) {
                    scaler.convert({pixels.data(), 4 * static_cast<std::size_t>(area.width), area}, kept.destination(),
                                   {out.x, top, out.width, bottom - top});
                }
            }
        }
        Nv12 whole(ow, oh);
        scaler.convert(screen.whole(), whole.destination(), {0, 0, ow, oh});
        std::string where;
        ASSERT_EQ(largestDifference(kept, whole, &where), 0) << where;
    }
}

TEST(NV12Scaler, partialDamageIntoAKeptPictureEqualsAWholeConversion) {
    for (const auto path : paths()) {
        checkPartialDamage(480, 270, 406, 228, path, 40, 3);  // the 4K screen's ratio, 3840 x 2160 -> 3248 x 1824
        checkPartialDamage(331, 187, 200, 112, path, 40, 4);  // odd sizes, a larger reduction
        checkPartialDamage(101, 61, 160, 96, path, 30, 5);    // enlarged
        checkPartialDamage(257, 143, 256, 142, path, 30, 6);  // barely reduced
        checkPartialDamage(480, 270, 406, 228, path, 20, 8, 58);  // in four bands
        checkPartialDamage(331, 187, 200, 112, path, 20, 9, 2);   // in bands of one chroma row
    }
}

// The real sizes once, on the path the machine runs.
TEST(NV12Scaler, partialDamageOnTheFourKScreen) {
    checkPartialDamage(3840, 2160, 3248, 1824, NV12Scaler::Path::automatic, 2, 7);
    checkPartialDamage(3840, 2160, 3248, 1824, NV12Scaler::Path::automatic, 2, 10, 456);
}

// What a changed rectangle reaches lies on the chroma grid inside the output; a change outside the
// source reaches nothing, an empty output reads nothing.
TEST(NV12Scaler, reachAndFootprintStayInsideThePictures) {
    const NV12Scaler scaler(3840, 2160, 3248, 1824);
    EXPECT_EQ(scaler.reach({3840, 0, 10, 10}), Rect{});
    EXPECT_EQ(scaler.reach({10, 10, 0, 5}), Rect{});
    EXPECT_EQ(scaler.footprint({}), Rect{});
    EXPECT_EQ(scaler.reach({0, 0, 3840, 2160}), (Rect{0, 0, 3248, 1824}));
    EXPECT_EQ(scaler.footprint({0, 0, 3248, 1824}), (Rect{0, 0, 3840, 2160}));
    const Rect corner = scaler.reach({3839, 2159, 1, 1});
    EXPECT_EQ(corner.x + corner.width, 3248);
    EXPECT_EQ(corner.y + corner.height, 1824);
    EXPECT_EQ(corner.x % 2, 0);
    EXPECT_EQ(corner.width % 2, 0);
    // One pixel reaches a few output pixels, not more.
    const Rect middle = scaler.reach({1001, 1001, 1, 1});
    EXPECT_LE(middle.width, 6);
    EXPECT_LE(middle.height, 6);
}

}  // namespace
}  // namespace druvel::media
