#include "app/streaming/StreamPlanner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace druvel::streaming {
namespace {

using protocol::ClientCapabilities;
using protocol::ClientScreenInfo;
using protocol::DisplayInfo;
using protocol::FeatureFlags;
using protocol::PixelSize;
using protocol::VideoCodec;

// The planner with the host order [hevc, h264] that the examples below are stated for.
StreamPlanner examplePlanner() {
    StreamPlanner planner;
    planner.preferredCodecs = {VideoCodec::hevc, VideoCodec::h264};
    return planner;
}

DisplayInfo display(std::int32_t pixelWidth, std::int32_t pixelHeight, double refreshRate = 60,
                    double pointWidth = 0, double pointHeight = 0) {
    DisplayInfo d;
    d.id = protocol::DisplayID{7};
    d.pixelSize = PixelSize{pixelWidth, pixelHeight};
    d.size = protocol::DisplaySize{pointWidth > 0 ? pointWidth : pixelWidth / 2.0,
                                   pointHeight > 0 ? pointHeight : pixelHeight / 2.0};
    d.refreshRate = refreshRate;
    return d;
}

ClientCapabilities client(std::vector<VideoCodec> codecs, std::uint32_t maxDecodePixels = 0,
                          std::uint16_t maxFrameRate = 0) {
    ClientCapabilities c;
    c.codecs = std::move(codecs);
    c.maxDecodePixels = maxDecodePixels;
    c.maxFrameRate = maxFrameRate;
    return c;
}

ClientScreenInfo screen(std::int32_t width, std::int32_t height) {
    ClientScreenInfo s;
    s.nativePixelSize = PixelSize{width, height};
    s.scale = 3;
    s.maxRefreshRate = 120;
    return s;
}

TEST(StreamPlanner, HostOrderDecidesTheCodec) {
    struct Case {
        std::vector<VideoCodec> preferred;
        std::vector<VideoCodec> offered;
        VideoCodec expected;
    };
    const Case cases[] = {
        {{VideoCodec::hevc, VideoCodec::h264}, {VideoCodec::h264, VideoCodec::hevc}, VideoCodec::hevc},
        {{VideoCodec::hevc, VideoCodec::h264}, {VideoCodec::h264}, VideoCodec::h264},
        {{VideoCodec::hevc, VideoCodec::h264}, {}, VideoCodec::hevc},
        {{VideoCodec::hevc}, {VideoCodec::h264}, VideoCodec::h264}, // no match: the client's first
        {{VideoCodec::h264, VideoCodec::hevc}, {VideoCodec::hevc, VideoCodec::h264}, VideoCodec::h264},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StreamPlanner::chooseCodec(c.preferred, c.offered), c.expected)
            << c.preferred.size() << " preferred, " << c.offered.size() << " offered";
    }
}

TEST(StreamPlanner, ProductionDefaultsPreferH264AndKeepTheBudgets) {
    const StreamPlanner planner;
    EXPECT_EQ(planner.preferredCodecs, (std::vector<VideoCodec>{VideoCodec::h264, VideoCodec::hevc}));
    EXPECT_EQ(planner.maxPixels, 6'000'000);
    EXPECT_EQ(planner.maxFrameRate, 60);
    EXPECT_EQ(planner.fitToClientMaxPixels, 3'686'400);
    // HEVC is still chosen when it is all the client decodes.
    EXPECT_EQ(planner.plan(display(1920, 1080), client({VideoCodec::hevc}), std::nullopt, {}).codec, VideoCodec::hevc);
}

TEST(StreamPlanner, FitsTheBaseLayerToTheClientScreen) {
    struct Case {
        PixelSize size;
        std::int64_t clientLongSide;
        PixelSize expected;
    };
    const Case cases[] = {
        // 2388x1544 would exceed 3,686,400 pixels: one step down.
        {{3456, 2234}, 2796, {2386, 1542}},
        // The client's long side is smaller than the budget allows.
        {{3456, 2234}, 1334, {1334, 862}},
        {{5120, 2880}, 2796, {2560, 1440}},
        // Already small enough: only odd sides are rounded down.
        {{1281, 721}, 2796, {1280, 720}},
        // A client long side of 0 or 1 states nothing.
        {{1920, 1080}, 1, {1920, 1080}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StreamPlanner::fitToClient(c.size, c.clientLongSide, 3'686'400), c.expected)
            << c.size.width << "x" << c.size.height << " long side " << c.clientLongSide;
    }
}

TEST(StreamPlanner, CapsPixelsWithSixteenAlignedSidesWithinHalfAPercentOfTheAspect) {
    struct Case {
        PixelSize size;
        std::int64_t budget;
        PixelSize expected;
    };
    const Case cases[] = {
        {{3456, 2234}, 6'000'000, {3040, 1968}},
        {{3456, 2234}, 2'000'000, {1728, 1120}},
        {{3840, 2160}, 6'000'000, {3248, 1824}},
        {{1921, 1081}, 6'000'000, {1920, 1080}},
        {{2386, 1542}, 6'000'000, {2386, 1542}},
    };
    for (const Case& c : cases) {
        const PixelSize capped = StreamPlanner::capPixels(c.size, c.budget);
        EXPECT_EQ(capped, c.expected) << c.size.width << "x" << c.size.height << " in " << c.budget;
        EXPECT_LE(std::int64_t{capped.width} * capped.height, c.budget);
    }
    const double aspectError = (3040.0 / 1968.0) / (3456.0 / 2234.0) - 1.0;
    EXPECT_LT(std::fabs(aspectError), 0.0016); // 0.15 %
}

TEST(StreamPlanner, SizeSearchesStopAtTwoPixelsForBudgetsTheyCannotMeet) {
    // A budget below 4 pixels cannot be met by any even size: the searches still end, at 2x2.
    EXPECT_EQ(StreamPlanner::capPixels({1000, 1000}, 1), (PixelSize{2, 2}));
    EXPECT_EQ(StreamPlanner::capPixels({1000, 1000}, 0), (PixelSize{2, 2}));
    // A negative budget: stepping below width 2 would make both sides negative and the product
    // grow for ever.
    EXPECT_EQ(StreamPlanner::capPixels({1000, 1000}, -5), (PixelSize{2, 2}));
    EXPECT_EQ(StreamPlanner::fitToClient({4000, 3000}, 0, 3), (PixelSize{2, 2}));
    // A degenerate display still plans a codable size.
    EXPECT_EQ(StreamPlanner::capPixels({0, -7}, 6'000'000), (PixelSize{2, 2}));
}

TEST(StreamPlanner, FrameRateIsTheSmallestOfPlannerClientAndDisplay) {
    struct Case {
        double refresh;
        std::uint16_t clientMax;
        std::uint16_t plannerMax;
        std::uint16_t expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {120, 0, 60, 60},
        {120, 30, 60, 30},
        {59.94, 0, 60, 60},
        {0, 1, 60, 1},      // no refresh reported
        {0.5, 0, 60, 60},   // below 1: not reported
        {24.4, 0, 60, 24},
        // Refresh rates clamp to 1…65,535 and non-finite ones are ignored.
        {nan, 0, 60, 60},
        {inf, 0, 60, 60},
        {-inf, 0, 60, 60},
        {1e12, 0, 65535, 65535},
        {70000.4, 0, 65535, 65535},
        {0, 0, 0, 1},       // never 0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StreamPlanner::frameRate(display(1920, 1080, c.refresh), c.clientMax, c.plannerMax), c.expected)
            << "refresh " << c.refresh << " client " << c.clientMax << " planner " << c.plannerMax;
    }
}

TEST(StreamPlanner, BitrateLimitsAndInitialBitrateFollowThePixelRate) {
    struct Case {
        VideoCodec codec;
        PixelSize size;
        std::uint16_t frameRate;
        std::uint32_t minimum;
        std::uint32_t maximum;
        std::uint32_t initial;
    };
    const Case cases[] = {
        {VideoCodec::h264, {1920, 1080}, 60, 1'000'000, 19'906'560, 8'087'040},
        {VideoCodec::hevc, {1920, 1080}, 60, 1'000'000, 14'929'920, 6'220'800},
        // The maximum lies below the floor: everything is that maximum.
        {VideoCodec::hevc, {640, 360}, 30, 829'440, 829'440, 829'440},
        // The ceiling holds the maximum; the minimum grows with the pixel rate.
        {VideoCodec::h264, {3840, 2160}, 120, 3'981'312, 150'000'000, 64'696'320},
        {VideoCodec::hevc, {5120, 2880}, 120, 7'077'888, 150'000'000, 88'473'600},
        // A frame rate of 0 counts as 1.
        {VideoCodec::h264, {1920, 1080}, 0, 331'776, 331'776, 331'776},
    };
    for (const Case& c : cases) {
        const auto limits = StreamPlanner::bitrateLimits(c.codec, c.size, c.frameRate);
        EXPECT_EQ(limits.minimum, c.minimum) << caseName(c.codec) << " " << c.size.width << "@" << c.frameRate;
        EXPECT_EQ(limits.maximum, c.maximum) << caseName(c.codec) << " " << c.size.width << "@" << c.frameRate;
        EXPECT_EQ(StreamPlanner::initialBitrate(c.codec, c.size, c.frameRate), c.initial)
            << caseName(c.codec) << " " << c.size.width << "@" << c.frameRate;
    }
}

TEST(StreamPlanner, PlansTheBaseLayer) {
    const StreamPlanner planner = examplePlanner();
    const DisplayInfo laptop = display(3456, 2234, 120, 1728, 1117);
    const auto offered = client({VideoCodec::h264, VideoCodec::hevc}, 6'000'000);

    struct Case {
        const char* name;
        FeatureFlags features;
        PixelSize size;
        bool showsCursor;
        bool enableLTR;
    };
    const Case cases[] = {
        {"nothing negotiated", FeatureFlags{}, {3040, 1968}, true, false},
        {"detail layer: fitted to the client", FeatureFlags::detailLayer, {2386, 1542}, true, false},
        {"client cursor", FeatureFlags::clientCursor, {3040, 1968}, false, false},
        {"client cursor while the host composites",
         effectiveFeatures(FeatureFlags::clientCursor, true), {3040, 1968}, true, false},
        {"long-term references", FeatureFlags::ltr, {3040, 1968}, true, true},
    };
    for (const Case& c : cases) {
        const StreamPlan plan = planner.plan(laptop, offered, screen(1290, 2796), c.features);
        EXPECT_EQ(plan.codec, VideoCodec::hevc) << c.name;
        EXPECT_EQ(plan.chroma, protocol::ChromaFormat::yuv420) << c.name;
        EXPECT_EQ(plan.encodedSize, c.size) << c.name;
        EXPECT_EQ(plan.frameRate, 60) << c.name;
        EXPECT_EQ(plan.limits, StreamPlanner::bitrateLimits(VideoCodec::hevc, c.size, 60)) << c.name;
        EXPECT_EQ(plan.initialBitrate, StreamPlanner::initialBitrate(VideoCodec::hevc, c.size, 60)) << c.name;
        EXPECT_EQ(plan.showsCursor, c.showsCursor) << c.name;
        EXPECT_EQ(plan.enableLTR, c.enableLTR) << c.name;
        EXPECT_EQ(plan.sourceRect, (protocol::DisplayRect{{0, 0}, {1728, 1117}})) << c.name;
    }

    // Without a known client screen the detail layer does not fit the size.
    EXPECT_EQ(planner.plan(laptop, offered, std::nullopt, FeatureFlags::detailLayer).encodedSize,
              (PixelSize{3040, 1968}));
    // A smaller decode limit is the budget; the client's frame rate caps the display's.
    const StreamPlan small = planner.plan(laptop, client({VideoCodec::h264}, 2'000'000, 30), std::nullopt, {});
    EXPECT_EQ(small.codec, VideoCodec::h264);
    EXPECT_EQ(small.encodedSize, (PixelSize{1728, 1120}));
    EXPECT_EQ(small.frameRate, 30);
}

TEST(StreamPlanner, EffectiveFeaturesDropOnlyTheClientCursorWhileComposited) {
    const FeatureFlags negotiated{0x73};
    EXPECT_EQ(effectiveFeatures(negotiated, false), negotiated);
    EXPECT_EQ(effectiveFeatures(negotiated, true), FeatureFlags{0x71});
}

} // namespace
} // namespace druvel::streaming
