#include "app/media/DeliveredPixels.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <string>

namespace druvel::media {
namespace {

// A picture of root pixels covering `region`, BGRX, rows of region.width × 4 bytes.
struct Screen {
    PixelRegion region;
    std::vector<std::uint8_t> bytes;

    Screen(PixelRegion r, std::uint32_t seed) : region(r), bytes(static_cast<std::size_t>(r.area()) * 4) {
        std::mt19937 random(seed);
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(random());
        }
    }
    std::size_t stride() const { return static_cast<std::size_t>(region.width) * 4; }
    std::uint8_t* at(std::int32_t x, std::int32_t y) {
        return bytes.data() + static_cast<std::size_t>(y - region.y) * stride() + static_cast<std::size_t>(x - region.x) * 4;
    }
    // The area's pixels packed, as a grab of the area alone gives them.
    std::vector<std::uint8_t> grab(const PixelRegion& area) {
        std::vector<std::uint8_t> out;
        for (std::int32_t y = area.y; y < area.y + area.height; ++y) {
            out.insert(out.end(), at(area.x, y), at(area.x, y) + static_cast<std::size_t>(area.width) * 4);
        }
        return out;
    }
};

std::string describe(const std::vector<PixelRegion>& rects) {
    std::string text;
    for (const auto& r : rects) {
        text += "{" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
                std::to_string(r.height) + "} ";
    }
    return text;
}

// Tiles of 64 × 16 from the region's corner (100, 50): columns at x = 100, 164, 228, 292, 356 and
// rows at y = 50, 66, 82, … 146.
TEST(DeliveredPixels, aDamagedAreaReportsOnlyTheTilesWhosePixelsDiffer) {
    const PixelRegion region{100, 50, 300, 100};
    const PixelRegion all = region;
    struct Change {
        std::int32_t x, y;
        int byte;  // which byte of the pixel changes
    };
    struct Case {
        const char* what;
        PixelRegion area;
        std::vector<Change> changes;
        std::vector<PixelRegion> expected;
    };
    const Case cases[] = {
        {"a repaint of the same pixels", {120, 60, 100, 40}, {}, {}},
        {"one pixel: its tile, within the area", {120, 60, 100, 40}, {{130, 70, 0}}, {{120, 66, 44, 16}}},
        {"one colour byte of the tile's last pixel", {100, 50, 64, 16}, {{163, 65, 2}}, {{100, 50, 64, 16}}},
        {"neighbouring tiles in two rows: one rectangle",
         all,
         {{170, 70, 1}, {230, 70, 0}, {170, 90, 0}, {291, 97, 2}},
         {{164, 66, 128, 32}}},
        {"tiles apart stay apart", all, {{110, 55, 0}, {300, 120, 1}}, {{100, 50, 64, 16}, {292, 114, 64, 16}}},
        {"a run that narrows below: two rectangles",
         all,
         {{110, 55, 0}, {170, 55, 0}, {110, 70, 0}},
         {{100, 50, 128, 16}, {100, 66, 64, 16}}},
        {"the region's far corner: a part tile", all, {{399, 149, 0}}, {{356, 146, 44, 4}}},
        {"a change outside the damaged area is not looked at", {120, 60, 100, 40}, {{250, 70, 0}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Screen screen(region, 1);
        DeliveredPixels delivered;
        delivered.store(region, screen.bytes.data(), screen.stride());
        for (const auto& change : c.changes) {
            screen.at(change.x, change.y)[change.byte] ^= 0x5A;
        }
        const auto grabbed = screen.grab(c.area);
        const auto stride = static_cast<std::size_t>(c.area.width) * 4;
        const auto changed = delivered.takeChanges(c.area, grabbed.data(), stride);
        EXPECT_EQ(changed, c.expected) << describe(changed);
        // What was reported is taken over: the same pixels again are no change.
        EXPECT_TRUE(delivered.takeChanges(c.area, grabbed.data(), stride).empty());
        // And putting the old pixels back is one.
        for (const auto& change : c.changes) {
            screen.at(change.x, change.y)[change.byte] ^= 0x5A;
        }
        const auto restored = screen.grab(c.area);
        EXPECT_EQ(delivered.takeChanges(c.area, restored.data(), stride), c.expected);
    }
}

// The same changes found against a picture adopted where it lies: findChanges() leaves the copy as it
// was, copyIn() of what it found takes the changes over, and the adopted memory is the copy.
TEST(DeliveredPixels, anAdoptedPictureIsComparedWhereItLiesAndTakesOverOnlyWhatIsCopiedIn) {
    const PixelRegion region{100, 50, 300, 100};
    struct Case {
        const char* what;
        PixelRegion area;
        std::vector<std::pair<std::int32_t, std::int32_t>> changes;
        std::vector<PixelRegion> expected;
    };
    const Case cases[] = {
        {"nothing", region, {}, {}},
        {"two rows of tiles", region, {{170, 70}, {230, 70}, {170, 90}, {291, 97}}, {{164, 66, 128, 32}}},
        {"every tile", region, {}, {region}},
        {"a part of the area", {120, 60, 100, 40}, {{130, 70}}, {{120, 66, 44, 16}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Screen screen(region, 6);
        Screen adopted = screen;
        DeliveredPixels delivered;
        delivered.adopt(region, adopted.bytes.data());
        if (c.expected == std::vector{region}) {
            screen = Screen(region, 7);
        }
        for (const auto& [x, y] : c.changes) {
            screen.at(x, y)[0] ^= 0x5A;
        }
        const auto stride = screen.stride();
        EXPECT_EQ(delivered.findChanges(c.area, screen.at(c.area.x, c.area.y), stride), c.expected);
        EXPECT_EQ(delivered.findChanges(c.area, screen.at(c.area.x, c.area.y), stride), c.expected)
            << "findChanges took something over";
        for (const auto& changed : c.expected) {
            delivered.copyIn(changed, screen.at(changed.x, changed.y), stride);
        }
        EXPECT_TRUE(delivered.findChanges(c.area, screen.at(c.area.x, c.area.y), stride).empty());
        // The copy is the adopted memory itself: changing it is a change against the screen.
        adopted.at(399, 149)[1] ^= 1;
        EXPECT_EQ(delivered.findChanges(region, screen.bytes.data(), stride), (std::vector<PixelRegion>{{356, 146, 44, 4}}));
    }
}

TEST(DeliveredPixels, withoutACopyOfTheRegionTheWholeAreaIsChanged) {
    Screen screen({0, 0, 256, 64}, 2);
    DeliveredPixels delivered;
    const PixelRegion area{10, 10, 50, 20};
    EXPECT_EQ(delivered.takeChanges(area, screen.at(10, 10), screen.stride()), std::vector{area});
    // A copy of another region says nothing of an area outside it.
    delivered.store({0, 0, 128, 64}, screen.bytes.data(), screen.stride());
    const PixelRegion beyond{120, 0, 20, 8};
    EXPECT_EQ(delivered.takeChanges(beyond, screen.at(120, 0), screen.stride()), std::vector{beyond});
    delivered.reset();
    EXPECT_EQ(delivered.takeChanges(area, screen.at(10, 10), screen.stride()), std::vector{area});
}

// A large area is compared in bands of tile rows on several threads: the result is the one a
// single thread finds, rectangles that span the bands' borders included.
TEST(DeliveredPixels, aLargeAreaSharedOutFindsWhatOneThreadFinds) {
    const PixelRegion region{0, 0, 1920, 1080};
    ConversionWorkers workers(4);
    for (const std::uint32_t seed : {3u, 4u, 5u}) {
        SCOPED_TRACE(seed);
        Screen screen(region, seed);
        DeliveredPixels alone, shared;
        alone.store(region, screen.bytes.data(), screen.stride());
        shared.store(region, screen.bytes.data(), screen.stride(), &workers);
        std::mt19937 random(seed);
        // Scattered pixels, and a tall column of changes crossing every band.
        for (int i = 0; i < 200; ++i) {
            screen.at(static_cast<std::int32_t>(random() % 1920), static_cast<std::int32_t>(random() % 1080))[0] ^= 1;
        }
        for (std::int32_t y = 0; y < 1080; y += 7) {
            screen.at(700, y)[1] ^= 1;
        }
        const PixelRegion area{5, 3, 1900, 1070};
        const auto expected = alone.takeChanges(area, screen.at(5, 3), screen.stride());
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(shared.takeChanges(area, screen.at(5, 3), screen.stride(), &workers), expected);
        EXPECT_TRUE(shared.takeChanges(area, screen.at(5, 3), screen.stride(), &workers).empty());
    }
}

} // namespace
} // namespace druvel::media
