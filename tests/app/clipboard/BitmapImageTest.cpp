#include "app/clipboard/BitmapImage.h"

#include "tests/app/clipboard/ImageFixtures.h"

#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <stop_token>

namespace druvel::appclipboard {
namespace {

using testing::declaringDimensions;
using testing::jpegOf;
using testing::pattern;
using testing::pngOf;
using testing::tiffOf;

TEST(BitmapImageTest, PNGAndTIFFKeepEveryPixelIncludingTranslucentOnes) {
    // The tall pictures' TIFF is read in several bands of strips or rows of tiles.
    for (const BitmapImage& picture :
         {testing::translucentPattern(7, 3), testing::translucentPattern(5, 1500), pattern(300, 700, 4)}) {
        SCOPED_TRACE(picture.height());
        for (const Bytes& file : {pngOf(picture), tiffOf(picture), testing::deflateTiffOf(picture, 37),
                                  testing::deflateTiffOf(picture, picture.height()),
                                  testing::deflateTiffOf(picture, 0, 112)}) {
            const auto decoded = BitmapImage::decode(file);
            ASSERT_TRUE(decoded.has_value());
            EXPECT_EQ(decoded->width(), picture.width());
            EXPECT_EQ(decoded->height(), picture.height());
            EXPECT_TRUE(decoded->rgba() == picture.rgba());
            EXPECT_EQ(declaredImageDimensions(file), (ImageDimensions{picture.width(), picture.height()}));
        }
    }
}

// Every PNG layout comes out as 8-bit straight RGBA.
TEST(BitmapImageTest, PNGOfEveryColourTypeDecodesToRGBA) {
    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::uint8_t> firstPixels; // the first two pixels, RGBA
    };
    const Bytes rgbRows = pattern(9, 9, 3).rgba();
    Bytes rgb;
    for (std::size_t i = 0; i < rgbRows.size(); i += 4) {
        rgb.insert(rgb.end(), rgbRows.begin() + static_cast<std::ptrdiff_t>(i),
                   rgbRows.begin() + static_cast<std::ptrdiff_t>(i) + 3);
    }
    const std::vector<Case> cases = {
        {"grey 8", testing::pngEncoded(2, 1, PNG_COLOR_TYPE_GRAY, 8, false, {0x10, 0xF0}),
         {0x10, 0x10, 0x10, 255, 0xF0, 0xF0, 0xF0, 255}},
        {"grey 1", testing::pngEncoded(2, 1, PNG_COLOR_TYPE_GRAY, 1, false, {0x40}), {0, 0, 0, 255, 255, 255, 255, 255}},
        {"grey and alpha 8", testing::pngEncoded(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {0x20, 0x80, 0x30, 0xFF}),
         {0x20, 0x20, 0x20, 0x80, 0x30, 0x30, 0x30, 255}},
        {"palette with transparency",
         testing::pngEncoded(2, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {1, 0}, {10, 20, 30, 40, 50, 60}, {255, 0}),
         {40, 50, 60, 0, 10, 20, 30, 255}},
        {"RGBA 16", testing::pngEncoded(2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, false,
                                        {0xFF, 0xFF, 0, 0, 0x80, 0x80, 0xFF, 0xFF, 0, 0, 0x12, 0x34, 0x56, 0x78, 0, 0}),
         {255, 0, 0x80, 255, 0, 0x12, 0x56, 0}},
        {"RGB interlaced", testing::pngEncoded(9, 9, PNG_COLOR_TYPE_RGB, 8, true, rgb),
         std::vector<std::uint8_t>(rgbRows.begin(), rgbRows.begin() + 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = BitmapImage::decode(c.file);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(std::vector<std::uint8_t>(decoded->rgba().begin(), decoded->rgba().begin() + 8), c.firstPixels);
    }
    EXPECT_TRUE(BitmapImage::decode(testing::pngEncoded(9, 9, PNG_COLOR_TYPE_RGB, 8, true, rgb))->rgba() == rgbRows);
}

TEST(BitmapImageTest, JPEGDecodesToOpaqueRGBA) {
    const auto decoded = BitmapImage::decode(jpegOf(9, 4, 0, 200, 0));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width(), 9u);
    EXPECT_EQ(decoded->height(), 4u);
    EXPECT_NEAR(decoded->rgba()[1], 200, 4);
    EXPECT_EQ(decoded->rgba()[3], 255);
}

TEST(BitmapImageTest, DeclaredSizesOverTheCapAreRefusedBeforeDecoding) {
    struct Case {
        const char* name;
        Bytes file;
    };
    const std::vector<Case> cases = {
        {"png", pngOf(pattern(4, 4, 1))},
        {"jpeg", jpegOf(4, 4, 1, 2, 3)},
        {"tiff", tiffOf(pattern(4, 4, 1))},
        {"deflate tiff", testing::deflateTiffOf(pattern(4, 4, 1), 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 100 megapixels declared by a file of a few hundred bytes.
        const Bytes bomb = declaringDimensions(c.file, 10000, 10000);
        EXPECT_EQ(declaredImageDimensions(bomb), (ImageDimensions{10000, 10000}));
        EXPECT_EQ(BitmapImage::decode(bomb), std::nullopt);
    }
}

// A clipboard picture: 8K fits, the ten-thousand-square bomb does not.
TEST(BitmapImageTest, TheCapFitsAClipboardPicture) {
    struct Case {
        ImageDimensions dimensions;
        bool allowed;
    };
    const Case cases[] = {
        {{7680, 4320}, true},      {{6000, 6000}, true},  {{10000, 10000}, false}, {{8000, 5001}, false},
        {{65535, 600}, true},      {{65536, 1}, false},   {{1, 70000}, false},     {{0, 10}, false},
        {{10, 0}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withinDecodeCap(c.dimensions), c.allowed) << c.dimensions.width << "x" << c.dimensions.height;
    }
}

// A progressive JPEG of a few hundred scans is refused; the usual ten or so decode.
TEST(BitmapImageTest, AProgressiveJPEGMayHaveAHundredScans) {
    EXPECT_TRUE(BitmapImage::decode(testing::progressiveJpeg(16, 16, 3)).has_value());
    EXPECT_TRUE(BitmapImage::decode(testing::progressiveJpeg(16, 16, 33)).has_value());
    EXPECT_EQ(BitmapImage::decode(testing::progressiveJpeg(16, 16, 63)), std::nullopt);
}

// A spent budget (the deadline passed, or a stop asked for) ends decoding and encoding with nothing.
TEST(BitmapImageTest, ASpentBudgetEndsEveryConversion) {
    const BitmapImage picture = pattern(64, 64, 2);
    const auto past = ConversionBudget::Clock::now() - std::chrono::seconds(1);
    const auto future = ConversionBudget::Clock::now() + std::chrono::hours(1);
    std::stop_source stopped;
    stopped.request_stop();
    const ConversionBudget budgets[] = {ConversionBudget(past, {}), ConversionBudget(future, stopped.get_token())};
    for (const auto& budget : budgets) {
        ASSERT_TRUE(budget.spent());
        for (const Bytes& file : {pngOf(picture), tiffOf(picture), jpegOf(64, 64, 1, 2, 3)}) {
            EXPECT_EQ(BitmapImage::decode(file, budget), std::nullopt);
        }
        EXPECT_EQ(picture.pngRepresentation(budget), std::nullopt);
        EXPECT_EQ(picture.tiffRepresentation(budget), std::nullopt);
    }
    const ConversionBudget open(future, std::stop_source().get_token());
    EXPECT_TRUE(BitmapImage::decode(pngOf(picture), open).has_value());
    EXPECT_TRUE(picture.tiffRepresentation(open).has_value());
}

TEST(BitmapImageTest, DataThatIsNoImageDecodesToNothing) {
    const Bytes png = pngOf(pattern(4, 4, 1));
    const std::vector<Bytes> cases = {
        {},
        Bytes{'G', 'I', 'F', '8', '9', 'a'},
        Bytes(png.begin(), png.begin() + 20),
        Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00},
        Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F},
    };
    for (const auto& data : cases) {
        EXPECT_EQ(BitmapImage::decode(data), std::nullopt);
    }
}

} // namespace
} // namespace druvel::appclipboard
