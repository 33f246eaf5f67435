#include "app/media/X11ScreenGrab.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace druvel::media {
namespace {

using Rect = NV12Converter::Rect;

xcb_rectangle_t rect(int x, int y, int w, int h) {
    return {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w),
            static_cast<std::uint16_t>(h)};
}

// A region at (100, 50) of the root window, unscaled: a change is widened to the chroma grid and
// grabbed with four rows above and below it, within the region.
TEST(RegionConversion, anUnscaledChangeIsGrabbedWithTheRowsTheChromaFilterReads) {
    const RegionConversion conversion({100, 50, 640, 360}, 640, 360);
    EXPECT_FALSE(conversion.scaled());
    struct Case {
        PixelRegion changed;
        std::optional<GrabPart> part;
    };
    const Case cases[] = {
        {{203, 121, 5, 3}, GrabPart{{102, 70, 6, 4}, {202, 116, 6, 12}}},
        {{100, 50, 1, 1}, GrabPart{{0, 0, 2, 2}, {100, 50, 2, 6}}},          // the corner: nothing above
        {{739, 409, 10, 10}, GrabPart{{638, 358, 2, 2}, {738, 404, 2, 6}}},  // past the far corner
        {{0, 0, 100, 50}, std::nullopt},                                     // outside the region
    };
    for (const auto& c : cases) {
        EXPECT_EQ(conversion.partFor(c.changed), c.part) << c.changed.x << "," << c.changed.y;
    }
    EXPECT_EQ(conversion.whole(), (GrabPart{{0, 0, 640, 360}, {100, 50, 640, 360}}));
}

// Scaled, a change reaches the output pixels whose filters read it, and is grabbed with what those
// read; the grab always lies within the region.
TEST(RegionConversion, aScaledChangeIsGrabbedWithWhatItsOutputReads) {
    const PixelRegion region{0, 0, 3840, 2160};
    const RegionConversion conversion(region, 3248, 1824);
    EXPECT_TRUE(conversion.scaled());
    std::mt19937 random(1);
    for (int i = 0; i < 200; ++i) {
        const PixelRegion changed{static_cast<std::int32_t>(random() % 3860) - 20,
                                  static_cast<std::int32_t>(random() % 2180) - 20,
                                  static_cast<std::int32_t>(random() % 300) + 1,
                                  static_cast<std::int32_t>(random() % 300) + 1};
        const auto part = conversion.partFor(changed);
        ASSERT_TRUE(part.has_value());
        const auto& g = part->grabbed;
        // The grab covers the change (within the region) and stays inside the region.
        EXPECT_LE(g.x, std::max(changed.x, 0));
        EXPECT_LE(g.y, std::max(changed.y, 0));
        EXPECT_GE(g.x + g.width, std::min(changed.x + changed.width, 3840));
        EXPECT_GE(g.y + g.height, std::min(changed.y + changed.height, 2160));
        EXPECT_GE(g.x, 0);
        EXPECT_GE(g.y, 0);
        EXPECT_LE(g.x + g.width, 3840);
        EXPECT_LE(g.y + g.height, 2160);
        EXPECT_EQ(part->out.x % 2, 0);
        EXPECT_EQ(part->out.height % 2, 0);
    }
}

// A frame grabs each change and then the area under the cursor, packed in the segment; it grabs the
// whole region when nothing is kept, when more than half of the output changed, when there are more
// than 16 changes, or when the parts would not fit in the segment. A whole grab holds the cursor's
// area too.
TEST(GrabPlan, grabsTheChangesOrTheWholeRegion) {
    for (const auto& [outWidth, outHeight] : {std::pair{1280, 720}, std::pair{1082, 608}}) {
        SCOPED_TRACE(std::to_string(outWidth));
        const RegionConversion conversion({0, 0, 1280, 720}, outWidth, outHeight);
        const std::size_t segment = 1280 * 720 * 4;
        const auto cursor = conversion.partFor({600, 300, 32, 32});

        auto plan = planGrab(conversion, true, {rect(10, 10, 20, 20), rect(500, 600, 3, 3)}, cursor, segment);
        ASSERT_FALSE(plan.whole);
        ASSERT_TRUE(plan.cursor);
        ASSERT_EQ(plan.parts.size(), 3u);
        EXPECT_EQ(plan.parts[0], (GrabPart{conversion.partFor({10, 10, 20, 20})->out,
                                           conversion.partFor({10, 10, 20, 20})->grabbed, 0}));
        EXPECT_EQ(plan.parts[1].offset, static_cast<std::size_t>(plan.parts[0].grabbed.area()) * 4);
        EXPECT_EQ(plan.parts[2].out, cursor->out);
        EXPECT_EQ(plan.parts[2].offset, plan.parts[1].offset + static_cast<std::size_t>(plan.parts[1].grabbed.area()) * 4);

        const auto wholeOnly = [&](const GrabPlan& p) {
            return p.whole && !p.cursor && p.parts == std::vector<GrabPart>{conversion.whole()};
        };
        EXPECT_TRUE(wholeOnly(planGrab(conversion, false, {rect(10, 10, 20, 20)}, cursor, segment))) << "nothing kept";
        EXPECT_TRUE(wholeOnly(planGrab(conversion, true, {rect(0, 0, 1280, 400)}, cursor, segment))) << "over half";
        std::vector<xcb_rectangle_t> many;
        for (int i = 0; i < 17; ++i) {
            many.push_back(rect(i * 70, 5, 3, 3));
        }
        EXPECT_TRUE(wholeOnly(planGrab(conversion, true, many, std::nullopt, segment))) << "17 changes";
        many.pop_back();
        EXPECT_FALSE(planGrab(conversion, true, many, std::nullopt, segment).whole) << "16 changes";
        // Overlapping grabs of a third of the screen each fit the whole region's segment only once.
        EXPECT_TRUE(wholeOnly(planGrab(conversion, true, {rect(0, 0, 1280, 250), rect(0, 0, 1280, 250)}, std::nullopt,
                                       segment)))
            << "too large for the segment";
        // Nothing changed and no cursor: nothing to grab.
        EXPECT_TRUE(planGrab(conversion, true, {}, std::nullopt, segment).parts.empty());
    }
}

}  // namespace
}  // namespace druvel::media
