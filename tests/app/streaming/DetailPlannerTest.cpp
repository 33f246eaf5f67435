#include "app/streaming/DetailPlanner.h"
#include "app/streaming/DetailRateAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace druvel::streaming {
namespace {

using protocol::DisplayRect;
using protocol::PixelSize;
using protocol::ViewportUpdate;

constexpr std::uint64_t t0 = 7'000'000'000;
constexpr std::uint64_t settle = 150'000;

// A 1512 x 982 point display of 3024 x 1964 pixels with a base layer 1512 pixels wide.
DetailContext laptop(std::int64_t clientLimit = 0, protocol::DisplayID id = protocol::DisplayID{1}) {
    DetailContext c;
    c.display.id = id;
    c.display.size = {1512, 982};
    c.display.pixelSize = {3024, 1964};
    c.baseEncodedSize = {1512, 982};
    c.showsCursor = true;
    c.maxOutputPixels = clientLimit;
    return c;
}

ViewportUpdate viewport(std::uint32_t sequence, DisplayRect visible, std::int32_t viewPixelWidth,
                        protocol::DisplaySize velocity = {0, 0}, bool interacting = false) {
    ViewportUpdate v;
    v.sequence = sequence;
    v.displayID = protocol::DisplayID{1};
    v.visibleRect = visible;
    v.viewPixelSize = PixelSize{viewPixelWidth, 767};
    v.velocity = velocity;
    v.isInteracting = interacting;
    return v;
}

// The client shows (500, 300, 400, 260) in a view 1179 pixels wide: viewScale 2.9475, ratio 2.0.
const DisplayRect visible{{500, 300}, {400, 260}};

// A planner with the context set and one viewport accepted at t0.
DetailPlanner plannerWith(const ViewportUpdate& v, DetailContext context = laptop()) {
    DetailPlanner planner{DetailTuning{}};
    planner.setContext(context, t0 - 1);
    planner.updateViewport(v, t0);
    return planner;
}

TEST(DetailPlanner, WorkedExample) {
    DetailPlanner planner{DetailTuning{}};
    EXPECT_EQ(planner.setContext(laptop(), t0 - 1), std::nullopt);
    // Not settled yet: no layer, and the time to look again.
    EXPECT_EQ(planner.updateViewport(viewport(1, visible, 1179), t0), t0 + settle);
    EXPECT_FALSE(planner.target);
    EXPECT_EQ(planner.evaluate(t0 + settle - 1), t0 + settle);
    EXPECT_FALSE(planner.target);

    EXPECT_EQ(planner.evaluate(t0 + settle), std::nullopt);
    ASSERT_TRUE(planner.target);
    const DetailShape expectedShape{protocol::DisplayID{1}, {760, 496}, {1520, 992}, true};
    EXPECT_EQ(planner.target->shape, expectedShape);
    EXPECT_EQ(planner.target->sourceRect, (DisplayRect{{320, 182}, {760, 496}}));
}

TEST(DetailPlanner, VelocityLeadsThePlacement) {
    DetailPlanner planner = plannerWith(viewport(1, visible, 1179, {-400, 100}));
    planner.evaluate(t0 + settle);
    ASSERT_TRUE(planner.target);
    EXPECT_EQ(planner.target->sourceRect, (DisplayRect{{220, 207}, {760, 496}}));
}

TEST(DetailPlanner, ClientDecodeLimitShrinksTheOutput) {
    // 1200 x 780 points at 2.0 client pixels per point, decode limit 2,000,000 pixels.
    DetailPlanner planner = plannerWith(viewport(1, {{100, 100}, {1200, 780}}, 2400), laptop(2'000'000));
    planner.evaluate(t0 + settle);
    ASSERT_TRUE(planner.target);
    EXPECT_EQ(planner.target->shape.outputSize, (PixelSize{1744, 1136}));
    EXPECT_LE(1744 * 1136, 2'000'000);
    // The region stays inside the display and starts on whole display pixels.
    const DisplayRect r = planner.target->sourceRect;
    EXPECT_GE(r.origin.x, 0);
    EXPECT_LE(r.origin.x + r.size.width, 1512);
    EXPECT_LE(r.origin.y + r.size.height, 982);
    EXPECT_EQ(r.origin.x * 2, static_cast<double>(static_cast<std::int64_t>(r.origin.x * 2)));
}

TEST(DetailPlanner, ActivationAndDeactivationBoundariesAreStrict) {
    // viewScale 460 / 400 = 1.15 exactly (base 1 pixel per point): never starts.
    DetailPlanner atActivation = plannerWith(viewport(1, visible, 460));
    EXPECT_EQ(atActivation.evaluate(t0 + 10 * settle), std::nullopt);
    EXPECT_FALSE(atActivation.target);
    // Just above it starts once settled.
    DetailPlanner above = plannerWith(viewport(1, visible, 461));
    above.evaluate(t0 + settle);
    EXPECT_TRUE(above.target);

    // Running, then a ratio of exactly 1.0 keeps it and anything below stops it at once.
    DetailPlanner running = plannerWith(viewport(1, visible, 1179));
    running.evaluate(t0 + settle);
    ASSERT_TRUE(running.target);
    running.updateViewport(viewport(2, visible, 400), t0 + 2 * settle);
    EXPECT_TRUE(running.target);
    running.updateViewport(viewport(3, visible, 399), t0 + 2 * settle + 1);
    EXPECT_FALSE(running.target);
}

TEST(DetailPlanner, InteractionNeverStartsTheLayer) {
    DetailPlanner planner = plannerWith(viewport(1, visible, 1179, {0, 0}, true));
    EXPECT_EQ(planner.evaluate(t0 + 100 * settle), std::nullopt);
    EXPECT_FALSE(planner.target);
}

TEST(DetailPlanner, StaleViewportReportsAreIgnored) {
    struct Case {
        std::uint32_t stored;
        std::uint32_t incoming;
        std::uint32_t display;
        bool accepted;
    };
    const Case cases[] = {
        {100, 100, 1, false},          // repeat
        {100, 37, 1, false},           // 63 behind
        {100, 36, 1, true},            // 64 behind
        {100, 101, 1, true},
        {10, 0xFFFF'FFF0u, 1, false},  // 26 behind across the wrap
        {0xFFFF'FFF0u, 10, 1, true},   // ahead across the wrap
        {100, 100, 2, true},           // another display
    };
    for (const Case& c : cases) {
        DetailPlanner planner = plannerWith(viewport(c.stored, visible, 1179));
        ViewportUpdate next = viewport(c.incoming, visible, 1179);
        next.displayID = protocol::DisplayID{c.display};
        const auto wake = planner.updateViewport(next, t0 + 5);
        EXPECT_EQ(planner.lastViewportAt == t0 + 5, c.accepted) << c.stored << " -> " << c.incoming;
        EXPECT_EQ(planner.viewport->sequence, c.accepted ? c.incoming : c.stored);
        if (!c.accepted) {
            EXPECT_EQ(wake, std::nullopt);
        }
    }
}

TEST(DetailPlanner, UnusableViewportsTurnARunningLayerOff) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        DisplayRect visible;
        std::int32_t viewPixelWidth;
        protocol::DisplaySize velocity;
    };
    const Case cases[] = {
        {"zero visible width", {{500, 300}, {0, 260}}, 1179, {0, 0}},
        {"zero view width", visible, 0, {0, 0}},
        {"NaN origin", {{nan, 300}, {400, 260}}, 1179, {0, 0}},
        {"infinite origin", {{500, -inf}, {400, 260}}, 1179, {0, 0}},
        {"infinite width", {{500, 300}, {inf, 260}}, 1179, {0, 0}},
        {"NaN velocity", visible, 1179, {nan, 0}},
        {"infinite velocity", visible, 1179, {0, inf}},
    };
    for (const Case& c : cases) {
        DetailPlanner planner = plannerWith(viewport(1, visible, 1179));
        planner.evaluate(t0 + settle);
        ASSERT_TRUE(planner.target) << c.name;
        EXPECT_EQ(planner.updateViewport(viewport(2, c.visible, c.viewPixelWidth, c.velocity), t0 + 2 * settle),
                  std::nullopt)
            << c.name;
        EXPECT_FALSE(planner.target) << c.name;
        // It never starts from such a report either.
        EXPECT_EQ(planner.evaluate(t0 + 10 * settle), std::nullopt) << c.name;
        EXPECT_FALSE(planner.target) << c.name;
    }
}

TEST(DetailPlanner, AnotherDisplayDropsTheViewport) {
    DetailPlanner planner = plannerWith(viewport(1, visible, 1179));
    planner.evaluate(t0 + settle);
    ASSERT_TRUE(planner.target);
    // Same display, new base size: the viewport stays.
    DetailContext sameDisplay = laptop();
    sameDisplay.baseEncodedSize = {1200, 780};
    planner.setContext(sameDisplay, t0 + 2 * settle);
    EXPECT_TRUE(planner.viewport);
    EXPECT_TRUE(planner.target);
    // Another display: off until the client reports a viewport there.
    planner.setContext(laptop(0, protocol::DisplayID{2}), t0 + 3 * settle);
    EXPECT_FALSE(planner.viewport);
    EXPECT_FALSE(planner.target);
}

TEST(DetailPlanner, RegionStaysPutWhileTheUserMovesWithinTheMargin) {
    DetailPlanner planner = plannerWith(viewport(1, visible, 1179));
    planner.evaluate(t0 + settle);
    ASSERT_TRUE(planner.target);
    const DisplayRect placed = planner.target->sourceRect;  // (320, 182, 760, 496)

    // A small pan while interacting keeps the region.
    planner.updateViewport(viewport(2, {{520, 310}, {400, 260}}, 1179, {0, 0}, true), t0 + 2 * settle);
    EXPECT_EQ(planner.target->sourceRect, placed);
    // Panning to where less than 8 % of the visible width is left on the right moves it.
    planner.updateViewport(viewport(3, {{660, 310}, {400, 260}}, 1179, {0, 0}, true), t0 + 2 * settle + 1);
    EXPECT_NE(planner.target->sourceRect, placed);
    EXPECT_EQ(planner.target->sourceRect.size, placed.size);
}

TEST(DetailPlanner, RegionNearAnEdgeIsPushedBackInside) {
    DetailPlanner planner = plannerWith(viewport(1, {{1300, 800}, {400, 260}}, 1179));
    planner.evaluate(t0 + settle);
    ASSERT_TRUE(planner.target);
    const DisplayRect r = planner.target->sourceRect;
    EXPECT_EQ(r.size, (protocol::DisplaySize{760, 496}));
    EXPECT_EQ(r.origin, (protocol::DisplayPoint{1512 - 760, 982 - 496}));
}

TEST(DetailRateAllocator, SplitsTheBudget) {
    const DetailRateAllocator allocator{DetailTuning{}};
    EXPECT_EQ(allocator.split(1'000'000), (DetailRateAllocator::Split{150'000, 850'000}));
    EXPECT_EQ(allocator.split(0), (DetailRateAllocator::Split{0, 0}));
    const auto all = allocator.split(std::numeric_limits<std::uint32_t>::max());
    EXPECT_LE(std::uint64_t{all.base} + all.detail, std::numeric_limits<std::uint32_t>::max());
    EXPECT_GE(std::uint64_t{all.base} + all.detail + 1, std::numeric_limits<std::uint32_t>::max());
}

} // namespace
} // namespace druvel::streaming
