// Planning and rate control run per viewport report and per receiver report: each call should be a
// fixed amount of arithmetic without heap allocation. The "allocations" counter is the number of
// operator new calls per iteration (expected 0); the times show the cost of one call. A plain
// memcpy of one StreamPlan-sized record is the baseline.
#include "app/streaming/DetailPlanner.h"
#include "app/streaming/DetailRateAllocator.h"
#include "app/streaming/RateController.h"
#include "app/streaming/StreamPlanner.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <new>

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

namespace {

using namespace druvel;

protocol::DisplayInfo laptop() {
    protocol::DisplayInfo display;
    display.id = protocol::DisplayID{1};
    display.size = {1512, 982};
    display.pixelSize = {3024, 1964};
    display.refreshRate = 120;
    return display;
}

void reportAllocations(benchmark::State& state, std::size_t before) {
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocations - before), benchmark::Counter::kAvgIterations);
}

void baselineCopy(benchmark::State& state) {
    streaming::StreamPlan source;
    streaming::StreamPlan target;
    for (auto _ : state) {
        std::memcpy(static_cast<void*>(&target), &source, sizeof target);
        benchmark::DoNotOptimize(target);
    }
}
BENCHMARK(baselineCopy);

void plan(benchmark::State& state) {
    const streaming::StreamPlanner planner;
    const auto display = laptop();
    protocol::ClientCapabilities client;
    client.codecs = {protocol::VideoCodec::hevc, protocol::VideoCodec::h264};
    protocol::ClientScreenInfo screen;
    screen.nativePixelSize = {1290, 2796};
    const std::size_t before = allocations;
    for (auto _ : state) {
        benchmark::DoNotOptimize(planner.plan(display, client, screen, protocol::FeatureFlags::detailLayer));
    }
    reportAllocations(state, before);
}
BENCHMARK(plan);

void rateUpdate(benchmark::State& state) {
    streaming::RateController rate(10'000'000, {1'000'000, 30'000'000}, {});
    protocol::ReceiverReport report;
    report.intervalMicroseconds = 100'000;
    report.receivedBytes = 75'000;
    std::uint64_t now = 1'000'000;
    const std::size_t before = allocations;
    for (auto _ : state) {
        now += 100'000;
        report.delayGradient = (now / 100'000) % 7 == 0 ? 6000 : 0;
        benchmark::DoNotOptimize(rate.update(report, 20'000'000, 0, now));
    }
    reportAllocations(state, before);
}
BENCHMARK(rateUpdate);

void detailViewport(benchmark::State& state) {
    streaming::DetailContext context;
    context.display = laptop();
    context.baseEncodedSize = {1512, 982};
    streaming::DetailPlanner planner{streaming::DetailTuning{}};
    planner.setContext(context, 0);
    protocol::ViewportUpdate viewport;
    viewport.displayID = context.display.id;
    viewport.visibleRect = {{500, 300}, {400, 260}};
    viewport.viewPixelSize = {1179, 767};
    const streaming::DetailRateAllocator allocator{streaming::DetailTuning{}};
    std::uint64_t now = 1'000'000;
    const std::size_t before = allocations;
    for (auto _ : state) {
        now += 200'000;
        ++viewport.sequence;
        viewport.velocity.width = static_cast<double>(viewport.sequence % 100);
        benchmark::DoNotOptimize(planner.updateViewport(viewport, now));
        benchmark::DoNotOptimize(planner.evaluate(now + 150'000));
        benchmark::DoNotOptimize(allocator.split(20'000'000));
    }
    reportAllocations(state, before);
}
BENCHMARK(detailViewport);

} // namespace

BENCHMARK_MAIN();
