#include "app/clipboard/BitmapImage.h"

#include "tests/app/clipboard/ImageFixtures.h"

#include <gtest/gtest.h>

namespace druvel::appclipboard {
namespace {

using testing::declaringDimensions;
using testing::jpegOf;
using testing::pattern;
using testing::pngOf;
using testing::tiffOf;

TEST(BitmapImageTest, PNGAndTIFFKeepEveryPixelIncludingTranslucentOnes) {
    const BitmapImage picture = testing::translucentPattern(7, 3);
    for (const Bytes& file : {pngOf(picture), tiffOf(picture)}) {
        const auto decoded = BitmapImage::decode(file);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->width(), 7u);
        EXPECT_EQ(decoded->height(), 3u);
        EXPECT_EQ(decoded->rgba(), picture.rgba());
        EXPECT_EQ(declaredImageDimensions(file), (ImageDimensions{7, 3}));
    }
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 400 megapixels declared by a file of a few hundred bytes.
        const Bytes bomb = declaringDimensions(c.file, 20000, 20000);
        EXPECT_EQ(declaredImageDimensions(bomb), (ImageDimensions{20000, 20000}));
        EXPECT_EQ(BitmapImage::decode(bomb), std::nullopt);
    }
}

TEST(BitmapImageTest, TheCapIsOneHundredMegapixels) {
    struct Case {
        ImageDimensions dimensions;
        bool allowed;
    };
    const Case cases[] = {
        {{10000, 10000}, true}, {{10000, 10001}, false}, {{1, 100'000'000}, true},
        {{65535, 65535}, false}, {{0, 10}, false},       {{10, 0}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withinDecodeCap(c.dimensions), c.allowed) << c.dimensions.width << "x" << c.dimensions.height;
    }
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
