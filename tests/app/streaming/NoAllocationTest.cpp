#include "app/streaming/DetailPlanner.h"
#include "app/streaming/DetailRateAllocator.h"
#include "app/streaming/RateController.h"
#include "app/streaming/StreamPlanner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

// Counts heap allocations made on the calling thread, so the tests below can show that planning
// and rate control allocate nothing per call (they run per viewport report and per receiver
// report).
namespace {
thread_local std::size_t allocations = 0;
}

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace druvel::streaming {
namespace {

TEST(NoAllocation, PlanningAndRateControlAllocateNothingPerCall) {
    protocol::DisplayInfo display;
    display.id = protocol::DisplayID{1};
    display.size = {1512, 982};
    display.pixelSize = {3024, 1964};
    display.refreshRate = 120;
    protocol::ClientCapabilities client;
    client.codecs = {protocol::VideoCodec::hevc};
    protocol::ClientScreenInfo screen;
    screen.nativePixelSize = {1290, 2796};
    const StreamPlanner planner;

    DetailContext context;
    context.display = display;
    context.baseEncodedSize = {1512, 982};
    DetailPlanner detail{DetailTuning{}};
    detail.setContext(context, 0);
    protocol::ViewportUpdate viewport;
    viewport.displayID = display.id;
    viewport.visibleRect = {{500, 300}, {400, 260}};
    viewport.viewPixelSize = {1179, 767};

    RateController rate(10'000'000, {1'000'000, 30'000'000}, {});
    protocol::ReceiverReport report;
    report.intervalMicroseconds = 100'000;
    report.receivedBytes = 75'000;
    const DetailRateAllocator allocator{DetailTuning{}};

    const std::size_t before = allocations;
    {
        // The counter sees allocations at all.
        auto probe = std::make_unique<int>(1);
        EXPECT_EQ(allocations, before + 1);
    }
    std::uint64_t now = 1'000'000;
    for (std::uint32_t i = 1; i <= 50; ++i, now += 100'000) {
        const StreamPlan plan = planner.plan(display, client, screen, protocol::FeatureFlags::detailLayer);
        EXPECT_EQ(plan.codec, protocol::VideoCodec::hevc);
        viewport.sequence = i;
        viewport.velocity = {static_cast<double>(i), 0};
        detail.updateViewport(viewport, now);
        detail.evaluate(now + 150'000);
        report.delayGradient = i % 7 == 0 ? 6000 : 0;
        rate.update(report, 20'000'000, 0, now);
        allocator.split(rate.target);
    }
    EXPECT_TRUE(detail.target);
    EXPECT_EQ(allocations, before + 1);
}

} // namespace
} // namespace druvel::streaming
