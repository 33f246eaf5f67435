#include "app/media/UnchangedMacroblocks.h"
#include "app/media/SoftwareVideoEncoder.h"
#include "app/media/X265Backend.h"
#include "tests/app/media/TestDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

namespace druvel::media {
namespace {

void fillNoise(hostcore::FrameBuffer& picture, std::uint32_t seed) {
    const auto size = picture.size();
    auto luma = picture.lumaPlane();
    auto chroma = picture.chromaPlane();
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            luma[static_cast<std::size_t>(y) * picture.lumaStride() + static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(16 + (seed >> 24) % 200);
        }
    }
    for (int y = 0; y < size.height / 2; ++y) {
        for (int x = 0; x < size.width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            chroma[static_cast<std::size_t>(y) * picture.chromaStride() + static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(16 + (seed >> 24) % 200);
        }
    }
}

TEST(UnchangedMacroblocksTest, MarksExactlyTheBlocksWhoseBytesChanged) {
    struct Case {
        const char* what;
        protocol::PixelSize size;
        bool lumaPlane;
        int x, y; // byte column and row in that plane
        int column, row; // the block that must be marked changed; -1: none
    };
    const Case cases[] = {
        {"nothing changed", {64, 48}, true, 0, 0, -1, -1},
        {"the first luma byte", {64, 48}, true, 0, 0, 0, 0},
        {"the last luma byte of a block", {64, 48}, true, 31, 15, 1, 0},
        {"the first luma byte of the next block", {64, 48}, true, 32, 16, 2, 1},
        {"a Cr byte: chroma row 8 is block row 1", {64, 48}, false, 17, 8, 1, 1},
        {"the last Cb byte of the last chroma row", {64, 48}, false, 62, 23, 3, 2},
        {"a partial last block column", {72, 40}, true, 70, 3, 4, 0},
        {"a partial last block row", {72, 40}, true, 5, 39, 0, 2},
        {"chroma of a partial last block row", {72, 40}, false, 71, 19, 4, 2},
        {"1080 rows: the last luma row", {1920, 1080}, true, 1919, 1079, 119, 67},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto pool = hostcore::FramePool::make(c.size, 2);
        auto first = pool->acquire();
        fillNoise(*first, 7);
        UnchangedMacroblocks unchanged;
        std::vector<std::uint8_t> flags;
        ASSERT_FALSE(unchanged.compare(*first, flags)) << "nothing to compare the first picture with";

        auto second = pool->acquire();
        fillNoise(*second, 7);
        const bool change = c.column >= 0;
        if (change) {
            auto plane = c.lumaPlane ? second->lumaPlane() : second->chromaPlane();
            const std::size_t stride = c.lumaPlane ? second->lumaStride() : second->chromaStride();
            plane[static_cast<std::size_t>(c.y) * stride + static_cast<std::size_t>(c.x)] ^= 0x40;
        }
        ASSERT_TRUE(unchanged.compare(*second, flags));
        const int columns = (c.size.width + 15) / 16, rows = (c.size.height + 15) / 16;
        ASSERT_EQ(flags.size(), static_cast<std::size_t>(columns * rows));
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                const bool expectChanged = change && column == c.column && row == c.row;
                EXPECT_EQ(flags[static_cast<std::size_t>(row * columns + column)],
                          expectChanged ? 0 : UnchangedMacroblocks::unchanged)
                    << "block " << column << "," << row;
            }
        }
        // The second picture is now the one compared with: handing it in again changes nothing,
        // and the first one differs again in the same block.
        ASSERT_TRUE(unchanged.compare(*second, flags));
        EXPECT_EQ(std::count(flags.begin(), flags.end(), 0), 0);
        ASSERT_TRUE(unchanged.compare(*first, flags));
        EXPECT_EQ(std::count(flags.begin(), flags.end(), 0), change ? 1 : 0);
    }
}

// Still blocks that H.264 would predict with the motion of moving neighbours on both their left
// and upper side are not marked: libx264 would code them with zero motion spelt out instead of as
// skipped. Grids of 6 × 4 blocks, 'X' a changed block; expected: '1' marked, '.' not.
TEST(UnchangedMacroblocksTest, MarksOnlyStillBlocksThatCodeAsSkippedWithNoMotion) {
    struct Case {
        const char* what;
        const char* changed[4];
        const char* marked[4];
    };
    const Case cases[] = {
        {"a still pocket inside moving content",
         {"......", ".XXX..", ".X.X..", ".XXX.."},
         {"111111", "1...11", "1...11", "1...11"}},
        {"still blocks on the top row and left column are always marked",
         {".X.X.X", "X.X.X.", ".X.X.X", "X.X.X."},
         {"1.1.1.", "......", "1.....", "......"}},
        {"a still region reached from the edge around a moving window",
         {"......", "..XX..", "..XX..", "......"},
         {"111111", "11..11", "11..11", "111111"}},
        {"a still region cut off on its left and top",
         {"......", ".XXXX.", ".X....", ".X...."},
         {"111111", "1....1", "1....1", "1....1"}},
    };
    constexpr protocol::PixelSize size{96, 64};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto pool = hostcore::FramePool::make(size, 2);
        auto first = pool->acquire();
        fillNoise(*first, 3);
        UnchangedMacroblocks unchanged;
        std::vector<std::uint8_t> flags;
        ASSERT_FALSE(unchanged.compare(*first, flags));
        auto second = pool->acquire();
        fillNoise(*second, 3);
        for (int row = 0; row < 4; ++row) {
            for (int column = 0; column < 6; ++column) {
                if (c.changed[row][column] == 'X') {
                    second->lumaPlane()[static_cast<std::size_t>(row * 16 + 5) * second->lumaStride() +
                                        static_cast<std::size_t>(column * 16 + 9)] ^= 0x20;
                }
            }
        }
        ASSERT_TRUE(unchanged.compare(*second, flags));
        for (int row = 0; row < 4; ++row) {
            std::string got;
            for (int column = 0; column < 6; ++column) {
                got += flags[static_cast<std::size_t>(row * 6 + column)] == UnchangedMacroblocks::unchanged ? '1' : '.';
            }
            EXPECT_EQ(got, c.marked[row]) << "block row " << row;
        }
    }
}

TEST(UnchangedMacroblocksTest, ANewSizeOrAResetLeavesNothingToCompareWith) {
    auto small = hostcore::FramePool::make({64, 48}, 1)->acquire();
    auto large = hostcore::FramePool::make({128, 96}, 1)->acquire();
    fillNoise(*small, 1);
    fillNoise(*large, 1);
    UnchangedMacroblocks unchanged;
    std::vector<std::uint8_t> flags;
    EXPECT_FALSE(unchanged.compare(*small, flags));
    EXPECT_FALSE(unchanged.compare(*large, flags));
    EXPECT_TRUE(unchanged.compare(*large, flags));
    unchanged.reset();
    EXPECT_FALSE(unchanged.compare(*large, flags));
}

// A desktop-like sequence through an H.264 session: a still detailed page where one small window
// changes per frame at a new place, a refinement of an unchanged picture, a forced keyframe. Every
// decoded picture matches its source everywhere: no block the encoder was told was unchanged
// shows an older picture.
TEST(UnchangedMacroblocksTest, AnH264SessionGivenPartialChangesDecodesToEachPicture) {
    constexpr protocol::PixelSize size{640, 360};
    auto handler = std::make_shared<test::CollectingHandler>();
    auto encoder =
        SoftwareVideoEncoder::make(std::make_shared<LibraryEncoderBackend>(), std::nullopt, [](LogLevel, const std::string&) {});
    const auto configuration = test::encoderConfiguration(protocol::VideoCodec::h264, size, 30, 6'000'000);
    encoder->configure(configuration, protocol::StreamID{1}, protocol::ConfigurationID{1}, handler);
    auto pool = hostcore::FramePool::make(size, 3);
    test::TestDecoder decoder(protocol::VideoCodec::h264);

    auto page = pool->acquire();
    test::paintTestPicture(*page, 0);
    double worst = 100;
    for (int i = 0; i < 24; ++i) {
        auto picture = pool->acquire();
        std::copy(page->lumaPlane().begin(), page->lumaPlane().end(), picture->lumaPlane().begin());
        std::copy(page->chromaPlane().begin(), page->chromaPlane().end(), picture->chromaPlane().begin());
        if (i > 0 && i != 10) {
            // A 40 × 24 window at an odd place, new contents every frame; it stays where it was
            // drawn (the page keeps it), as on a screen.
            const int wx = 13 + (i * 97) % 560, wy = 7 + (i * 53) % 320;
            for (int y = wy; y < wy + 24; ++y) {
                for (int x = wx; x < wx + 40; ++x) {
                    page->lumaPlane()[static_cast<std::size_t>(y) * page->lumaStride() + static_cast<std::size_t>(x)] =
                        static_cast<std::uint8_t>(16 + ((x * 7 + y * 3 + i * 41) % 220));
                }
            }
            std::copy(page->lumaPlane().begin(), page->lumaPlane().end(), picture->lumaPlane().begin());
        }
        hostcore::CapturedFrame frame;
        frame.pixelBuffer = picture;
        frame.captureTime = protocol::HostTimestamp{1'000'000 + static_cast<std::uint64_t>(i) * 33'333};
        hostcore::EncodeOptions options;
        options.forceKeyframe = i == 16;
        options.isRefinement = i == 10;
        encoder->encode(frame, options);
        ASSERT_EQ(handler->frames.size(), static_cast<std::size_t>(i + 1));
        const auto decoded = decoder.decode(handler->frames.back());
        ASSERT_TRUE(decoded) << "frame " << i;
        const double quality = test::psnr(*picture, *decoded);
        worst = std::min(worst, quality);
        // The window's own bytes: the worst luma error inside it stays small.
        int largest = 0;
        const int wx = 13 + (i * 97) % 560, wy = 7 + (i * 53) % 320;
        for (int y = wy; y < wy + 24; ++y) {
            for (int x = wx; x < wx + 40; ++x) {
                const auto at = static_cast<std::size_t>(y) * picture->lumaStride() + static_cast<std::size_t>(x);
                largest = std::max(largest, std::abs(int(picture->lumaPlane()[at]) -
                                                     int(decoded->y[static_cast<std::size_t>(y * decoded->width + x)])));
            }
        }
        EXPECT_LT(largest, 60) << "frame " << i << ": the window shows an older picture";
    }
    EXPECT_GE(worst, 33.0);
}

} // namespace
} // namespace druvel::media
