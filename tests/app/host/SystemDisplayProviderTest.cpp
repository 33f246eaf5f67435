#include "app/host/SystemDisplayProvider.h"

#include "tests/support/FakeRandrDisplaySource.h"
#include "tests/support/ManualExecutor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace druvel::host {
namespace {

using testsupport::FakeRandrDisplaySource;
using testsupport::ManualExecutor;

// An EDID base block with a monitor name descriptor (tag 0xFC) in its first descriptor slot.
std::vector<std::uint8_t> edid(const char* name, std::uint8_t serial = 1) {
    std::vector<std::uint8_t> block(128, 0);
    const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(block.data(), header, sizeof header);
    block[12] = serial;
    std::uint8_t* d = block.data() + 54;
    d[3] = 0xFC;
    std::memset(d + 5, ' ', 13);
    const std::size_t length = std::min<std::size_t>(std::strlen(name), 13);
    std::memcpy(d + 5, name, length);
    if (length < 13) {
        d[5 + length] = 0x0A;
    }
    return block;
}

RandrMonitorRecord monitor(std::uint32_t id, std::int32_t x, std::int64_t width, std::int64_t height) {
    RandrMonitorRecord record;
    record.id = id;
    record.x = x;
    record.width = width;
    record.height = height;
    return record;
}

TEST(DisplayRecords, NameFallsBackFromEdidToMonitorNameToPanelOrNumber) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> edid;
        std::string name;
        std::string outputName;
        std::string expected;
    };
    const Case cases[] = {
        {"EDID product name wins", edid("DELL U2720Q"), "DP-1", "DP-1", "DELL U2720Q"},
        {"monitor name without EDID", {}, "HDMI-1", "HDMI-1", "HDMI-1"},
        {"laptop panel without names", {}, "", "eDP-1", "內建顯示器"},
        {"LVDS panel", {}, "", "LVDS1", "內建顯示器"},
        {"other display without names", {}, "", "VGA-0", "顯示器 75"},
        {"no output at all", {}, "", "", "顯示器 75"},
        {"EDID without a name descriptor", std::vector<std::uint8_t>(8, 0), "DP-2", "DP-2", "DP-2"},
    };
    for (const Case& c : cases) {
        RandrMonitorRecord record = monitor(75, 0, 1920, 1080);
        record.edid = c.edid;
        record.name = c.name;
        record.outputName = c.outputName;
        EXPECT_EQ(SystemDisplayProvider::makeDisplayInfo(record, 75).name, c.expected) << c.what;
    }
}

TEST(DisplayRecords, GeometryScaleAndRefreshRate) {
    RandrMonitorRecord record = monitor(0x1234, 1920, 2560, 1440);
    record.y = -200;
    record.refreshRate = 59.951;
    const protocol::DisplayInfo info = SystemDisplayProvider::makeDisplayInfo(record, 1);
    EXPECT_EQ(info.id, protocol::DisplayID{0x1234});
    EXPECT_EQ(info.size, (protocol::DisplaySize{2560, 1440}));
    EXPECT_EQ(info.pixelSize, (protocol::PixelSize{2560, 1440}));
    EXPECT_EQ(info.backingScale, 1.0);
    EXPECT_EQ(info.refreshRate, 59.951);
    EXPECT_FALSE(info.isMain);
    EXPECT_EQ(info.arrangementOrigin, (protocol::DisplayPoint{1920, -200}));

    // A mode without timings (virtual servers) and a degenerate one count as 60 Hz; a zero width
    // keeps the scale at 1.
    for (const double rate : {0.0, 0.5}) {
        record.refreshRate = rate;
        EXPECT_EQ(SystemDisplayProvider::makeDisplayInfo(record, 1).refreshRate, 60.0) << rate;
    }
    EXPECT_EQ(SystemDisplayProvider::makeDisplayInfo(monitor(1, 0, 0, 0), 1).backingScale, 1.0);
    // Pixel counts beyond the signed 32-bit range are clamped.
    EXPECT_EQ(SystemDisplayProvider::makeDisplayInfo(monitor(1, 0, 1LL << 40, 10), 1).pixelSize.width, INT32_MAX);
}

TEST(DisplayRecords, UuidComesFromTheEdidElseEndsInTheIdBigEndian) {
    RandrMonitorRecord plain = monitor(0x0A0B0C0D, 0, 800, 600);
    const protocol::UUID fallback = SystemDisplayProvider::displayUUID(plain);
    const std::array<std::uint8_t, 16> expected = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D};
    EXPECT_EQ(fallback.bytes, expected);

    RandrMonitorRecord withEdid = plain;
    withEdid.edid = edid("LG HDR 4K");
    const protocol::UUID fromEdid = SystemDisplayProvider::displayUUID(withEdid);
    EXPECT_NE(fromEdid, fallback);
    // The same panel on another connector and under another id keeps its uuid.
    RandrMonitorRecord moved = withEdid;
    moved.id = 99;
    moved.outputName = "DP-3";
    EXPECT_EQ(SystemDisplayProvider::displayUUID(moved), fromEdid);
    // Another serial number is another display.
    moved.edid = edid("LG HDR 4K", 2);
    EXPECT_NE(SystemDisplayProvider::displayUUID(moved), fromEdid);
}

TEST(DisplayRecords, ListKeepsServerOrderDropsMirrorsAndPicksMain) {
    std::vector<RandrMonitorRecord> monitors = {monitor(10, 0, 1920, 1080), monitor(11, 1920, 1280, 1024),
                                                monitor(12, 0, 1920, 1080)};
    auto displays = SystemDisplayProvider::makeDisplays(monitors);
    ASSERT_EQ(displays.size(), 2u) << "the monitor showing the same area as the first mirrors it";
    EXPECT_EQ(displays[0].id.rawValue, 10u);
    EXPECT_EQ(displays[1].id.rawValue, 11u);
    EXPECT_TRUE(displays[0].isMain) << "without a primary monitor the first is main";
    EXPECT_FALSE(displays[1].isMain);

    monitors[1].primary = true;
    displays = SystemDisplayProvider::makeDisplays(monitors);
    EXPECT_FALSE(displays[0].isMain);
    EXPECT_TRUE(displays[1].isMain);

    // A primary monitor that mirrors an earlier one leaves main to the first.
    monitors[1].primary = false;
    monitors[2].primary = true;
    displays = SystemDisplayProvider::makeDisplays(monitors);
    EXPECT_TRUE(displays[0].isMain);

    EXPECT_TRUE(SystemDisplayProvider::makeDisplays({}).empty());
}

TEST(DisplayRecords, AtMostThirtyTwoDisplays) {
    std::vector<RandrMonitorRecord> monitors;
    for (std::uint32_t i = 0; i < 40; ++i) {
        monitors.push_back(monitor(100 + i, static_cast<std::int32_t>(i) * 100, 100, 100));
    }
    const auto displays = SystemDisplayProvider::makeDisplays(monitors);
    ASSERT_EQ(displays.size(), SystemDisplayProvider::maximumDisplays);
    EXPECT_EQ(displays.back().id.rawValue, 131u);
}

TEST(DisplayRecords, TwoMonitorsWithOneEdidGetDistinctUuids) {
    std::vector<RandrMonitorRecord> monitors = {monitor(10, 0, 1920, 1080), monitor(11, 1920, 1920, 1080)};
    monitors[0].edid = monitors[1].edid = edid("Twin");
    monitors[0].outputName = "DP-1";
    monitors[1].outputName = "DP-2";
    const auto displays = SystemDisplayProvider::makeDisplays(monitors);
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[0].uuid, SystemDisplayProvider::displayUUID(monitors[0]));
    EXPECT_NE(displays[0].uuid, displays[1].uuid);
}

class DisplayProvider : public ::testing::Test {
protected:
    ManualExecutor executor;
    std::shared_ptr<platform::SerialQueue> queue = executor.makeQueue("displays");
    std::shared_ptr<FakeRandrDisplaySource> source = std::make_shared<FakeRandrDisplaySource>();

    std::shared_ptr<SystemDisplayProvider> make() {
        source->monitors = {monitor(1, 0, 1280, 800)};
        return SystemDisplayProvider::make(queue, source);
    }
};

TEST_F(DisplayProvider, ReadsAtConstructionAndWatches) {
    const auto provider = make();
    EXPECT_TRUE(provider->registered());
    EXPECT_TRUE(source->watching());
    ASSERT_EQ(provider->currentDisplays().size(), 1u);
    EXPECT_EQ(provider->currentDisplays()[0].size, (protocol::DisplaySize{1280, 800}));
    EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST_F(DisplayProvider, BurstOfNoticesGivesOneRefreshAndOneHandlerCall) {
    const auto provider = make();
    int calls = 0;
    std::vector<protocol::DisplayInfo> seen;
    provider->setChangeHandler([&] {
        ++calls;
        seen = provider->currentDisplays();
    });
    source->monitors = {monitor(1, 0, 1024, 768)};
    const int readsBefore = source->reads;
    source->notify();
    source->notify();
    source->notify();
    EXPECT_EQ(provider->currentDisplays()[0].size, (protocol::DisplaySize{1280, 800}))
        << "the cache changes only when the refresh runs";
    executor.runUntilIdle();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(source->reads, readsBefore + 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].size, (protocol::DisplaySize{1024, 768})) << "the handler sees the new list";

    // A notice after the refresh starts a new one.
    source->monitors.push_back(monitor(2, 1024, 800, 600));
    source->notify();
    executor.runUntilIdle();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(provider->currentDisplays().size(), 2u);
}

TEST_F(DisplayProvider, HandlerCanBeReplacedAndCleared) {
    const auto provider = make();
    std::vector<std::string> calls;
    provider->setChangeHandler([&] { calls.push_back("first"); });
    provider->setChangeHandler([&] { calls.push_back("second"); });
    source->notify();
    executor.runUntilIdle();
    EXPECT_EQ(calls, std::vector<std::string>{"second"});

    provider->setChangeHandler(nullptr);
    source->monitors.clear();
    source->notify();
    executor.runUntilIdle();
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(provider->currentDisplays().empty()) << "the list is refreshed without a handler too";
}

TEST_F(DisplayProvider, AFailedWatchKeepsTheFirstListAndDestructionStopsWatching) {
    source->watchSucceeds = false;
    auto unwatched = make();
    EXPECT_FALSE(unwatched->registered());
    EXPECT_EQ(unwatched->currentDisplays().size(), 1u);
    unwatched.reset();
    EXPECT_EQ(source->unwatches, 0);

    source->watchSucceeds = true;
    auto provider = make();
    provider.reset();
    EXPECT_EQ(source->unwatches, 1);
    EXPECT_FALSE(source->watching());
}

TEST_F(DisplayProvider, APendingRefreshKeepsTheProviderAlive) {
    auto provider = make();
    int calls = 0;
    provider->setChangeHandler([&] { ++calls; });
    source->notify();
    std::weak_ptr<SystemDisplayProvider> weak = provider;
    provider.reset();
    EXPECT_FALSE(weak.expired());
    executor.runUntilIdle();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(weak.expired());
}

} // namespace
} // namespace druvel::host
