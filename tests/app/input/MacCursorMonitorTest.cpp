#include "app/input/MacCursorMonitor.h"

#include "app/input/CursorImageEncoding.h"
#include "platform/AsioSerialQueue.h"
#include "tests/support/FakeCursorSystemReader.h"
#include "tests/support/ManualExecutor.h"

#include <gtest/gtest.h>

#include <png.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <string>
#include <vector>

namespace druvel::input {
namespace {

using hostcore::CursorShapeAvailability;
using hostcore::CursorUpdate;
using protocol::DisplayPoint;

// Updates as short text: "avail", "unavail", "pos(x,y,vis|hid,seq)", "shape(id-tag,png|nopng)".
class MacCursorMonitorTest : public ::testing::Test {
protected:
    MacCursorMonitorTest() {
        display.id = protocol::DisplayID{1};
        display.size = {1280, 800};
        display.pixelSize = {1280, 800};
        display.backingScale = 1;
        reader->bounds[1] = protocol::DisplayRect{{0, 0}, {1280, 800}};
        reader->bounds[2] = protocol::DisplayRect{{1280, 0}, {1024, 768}};
    }

    void start() {
        monitor->start(display, [this] { return protocol::InputSequence{applied}; },
                       [this](const CursorUpdate& u) { updates.push_back(u); });
        executor.runUntilIdle();
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) {
            queue->post([this] { monitor->tick(); });
            executor.runUntilIdle();
        }
    }
    std::vector<CursorUpdate> take() { return std::exchange(updates, {}); }

    std::string describe(const CursorUpdate& u) {
        if (const auto* a = std::get_if<CursorUpdate::ShapeAvailability>(&u.value)) {
            return a->availability == CursorShapeAvailability::available ? "avail" : "unavail";
        }
        if (const auto* p = std::get_if<CursorUpdate::Position>(&u.value)) {
            const auto& c = p->position;
            return "pos(" + std::to_string(static_cast<int>(c.location.x)) + "," +
                   std::to_string(static_cast<int>(c.location.y)) + "," + (c.isVisible ? "vis" : "hid") + "," +
                   std::to_string(c.lastAppliedInput.rawValue) + ")";
        }
        const auto& s = std::get<CursorUpdate::Shape>(u.value).shape;
        auto [it, inserted] = shapeNames.try_emplace(s.shapeID, "S" + std::to_string(shapeNames.size()));
        return "shape(" + it->second + "," + (s.pngData ? "png" : "nopng") + ")";
    }
    std::string takeText() {
        std::string text;
        for (const auto& u : take()) {
            text += (text.empty() ? "" : " ") + describe(u);
        }
        return text;
    }

    testsupport::ManualExecutor executor;
    std::shared_ptr<platform::SerialQueue> queue = executor.makeQueue("cursor.monitor");
    std::shared_ptr<testsupport::FakeCursorSystemReader> reader =
        std::make_shared<testsupport::FakeCursorSystemReader>();
    std::shared_ptr<MacCursorMonitor> monitor =
        std::make_shared<MacCursorMonitor>(queue, reader, executor.clock(), /*usesTimer=*/false);
    protocol::DisplayInfo display;
    std::uint32_t applied = 0;
    std::vector<CursorUpdate> updates;
    std::map<std::uint32_t, std::string> shapeNames;
};

TEST_F(MacCursorMonitorTest, RestingCursorReportsOnceAndAppliedInputIsReportedATickLate) {
    start();
    EXPECT_EQ(takeText(), "avail");
    ticks(1);
    EXPECT_EQ(takeText(), "pos(10,10,vis,0) shape(S0,png)");
    ticks(5);
    EXPECT_EQ(takeText(), "");

    // Input 7 moves the pointer between two ticks: the move is reported with the sequence read at
    // the tick before, then the same place again with 7.
    applied = 7;
    reader->location = DisplayPoint{50, 60};
    ticks(1);
    EXPECT_EQ(takeText(), "pos(50,60,vis,0)");
    ticks(1);
    EXPECT_EQ(takeText(), "pos(50,60,vis,7)");
    ticks(3);
    EXPECT_EQ(takeText(), "");

}

TEST_F(MacCursorMonitorTest, PositionCarriesDisplayAndHostTime) {
    start();
    take();
    ticks(1);
    const auto all = take();
    ASSERT_GE(all.size(), 1u);
    const auto& p = std::get<CursorUpdate::Position>(all[0].value).position;
    EXPECT_EQ(p.displayID, display.id);
    EXPECT_EQ(p.hostTime.rawValue, executor.now());
}

TEST_F(MacCursorMonitorTest, VisibilityFollowsTheDisplayEdges) {
    struct Case {
        DisplayPoint location;
        bool systemVisible;
        std::string expected;
    };
    const std::vector<Case> cases{
        {{0, 0}, true, "pos(0,0,vis,0)"},
        {{1279, 799}, true, "pos(1279,799,vis,0)"},
        {{1280, 799}, true, "pos(1280,799,hid,0)"},
        {{1279, 800}, true, "pos(1279,800,hid,0)"},
        {{1280, 800}, true, "pos(1280,800,hid,0)"},
        {{-1, 5}, true, "pos(-1,5,hid,0)"},
        {{100, 100}, false, "pos(100,100,hid,0)"},
    };
    start();
    take();
    for (const auto& c : cases) {
        reader->location = c.location;
        reader->visible = c.systemVisible;
        ticks(1);
        auto all = take();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(describe(all[0]), c.expected) << c.location.x << "," << c.location.y;
    }
}

TEST_F(MacCursorMonitorTest, UnknownDisplayBoundsFallBackToTheArrangement) {
    display.id = protocol::DisplayID{9};
    display.arrangementOrigin = {100, 50};
    display.size = {200, 100};
    reader->location = DisplayPoint{299, 149};
    start();
    take();
    ticks(1);
    EXPECT_EQ(describe(take().at(0)), "pos(199,99,vis,0)");
}

TEST_F(MacCursorMonitorTest, NoShapeIsReadWhileThePointerIsOffTheDisplayOrUnreadable) {
    reader->location = DisplayPoint{1500, 20}; // on display 2
    start();
    take();
    ticks(1);
    EXPECT_EQ(takeText(), "pos(1500,20,hid,0)");
    reader->setShape(0x99);
    ticks(8);
    reader->location.reset();
    ticks(8);
    EXPECT_EQ(takeText(), "");
    EXPECT_TRUE(reader->imageReads.empty());

    // Back on the display, the pending read happens at once.
    reader->location = DisplayPoint{5, 5};
    ticks(1);
    EXPECT_EQ(takeText(), "pos(5,5,vis,0) shape(S0,png)");
    EXPECT_EQ(reader->imageReads.size(), 1u);
}

TEST_F(MacCursorMonitorTest, EachShapeCarriesItsImageOnlyTheFirstTimeInASession) {
    start();
    ticks(1);
    EXPECT_EQ(takeText(), "avail pos(10,10,vis,0) shape(S0,png)");
    reader->setShape(0x80); // I-beam
    ticks(1);
    reader->setShape(0x40); // the arrow again
    ticks(1);
    reader->setShape(0x40); // counter moved, same pixels: nothing
    ticks(1);
    EXPECT_EQ(takeText(), "shape(S1,png) shape(S0,nopng)");

    monitor->stop();
    start();
    ticks(1);
    EXPECT_EQ(takeText(), "avail pos(10,10,vis,0) shape(S0,png)");
}

TEST_F(MacCursorMonitorTest, WithoutAChangeCounterTheShapeIsReadEveryFourthTick) {
    reader->seed.reset();
    start();
    take();
    ticks(8);
    EXPECT_EQ(reader->imageReads.size(), 3u); // the start's pending read, then ticks 4 and 8
    EXPECT_EQ(takeText(), "pos(10,10,vis,0) shape(S0,png)");
}

TEST_F(MacCursorMonitorTest, RepeatedFailuresReportUnavailableOnceUntilAReadSucceeds) {
    reader->failingReads = 4;
    start();
    ticks(1);
    EXPECT_EQ(takeText(), "avail pos(10,10,vis,0)");
    ticks(14);
    EXPECT_EQ(reader->imageReads.size(), 1u); // retried 15 ticks later, not sooner
    ticks(1);
    EXPECT_EQ(reader->imageReads.size(), 2u);
    ticks(15);
    EXPECT_EQ(takeText(), "unavail"); // the third failure
    ticks(15);
    EXPECT_EQ(reader->imageReads.size(), 4u);
    EXPECT_EQ(takeText(), ""); // the fourth says nothing more
    ticks(15);
    EXPECT_EQ(takeText(), "avail shape(S0,png)");
    ticks(30);
    EXPECT_EQ(reader->imageReads.size(), 5u);
}

TEST_F(MacCursorMonitorTest, UnavailabilityCarriesOverToTheNextSession) {
    reader->failingReads = 3;
    start();
    ticks(31);
    take();
    monitor->stop();
    start();
    ticks(1);
    EXPECT_EQ(takeText(), "unavail pos(10,10,vis,0) avail shape(S0,png)");
}

TEST_F(MacCursorMonitorTest, AnImageTooLargeForOneMessageCountsAsAFailedRead) {
    // Noise does not compress: 300 × 300 pixels make a PNG of far more than 256 KiB.
    class NoisyReader final : public input::CursorSystemReading {
    public:
        std::optional<DisplayPoint> cursorLocation() override { return DisplayPoint{1, 1}; }
        protocol::DisplayRect displayBounds(protocol::DisplayID) override { return {{0, 0}, {100, 100}}; }
        bool isCursorVisible() override { return true; }
        std::optional<std::int64_t> cursorSeed() override { return 1; }
        std::optional<CursorImageSnapshot> cursorImage(double) override {
            ++reads;
            CursorImageSnapshot s;
            s.image.width = 300;
            s.image.height = 300;
            std::mt19937 random(7);
            for (int i = 0; i < 300 * 300; ++i) {
                s.image.premultipliedRGBA.insert(s.image.premultipliedRGBA.end(),
                                                 {static_cast<std::uint8_t>(random() & 0xFF),
                                                  static_cast<std::uint8_t>(random() & 0xFF),
                                                  static_cast<std::uint8_t>(random() & 0xFF), 0xFF});
            }
            s.pointSize = {300, 300};
            return s;
        }
        int reads = 0;
    };
    auto noisy = std::make_shared<NoisyReader>();
    monitor = std::make_shared<MacCursorMonitor>(queue, noisy, executor.clock(), false);
    start();
    ticks(31);
    EXPECT_EQ(noisy->reads, 3);
    EXPECT_EQ(takeText(), "avail pos(1,1,vis,0) unavail");
}

TEST_F(MacCursorMonitorTest, AnotherBackingScaleMakesAnotherShape) {
    start();
    ticks(1);
    EXPECT_EQ(takeText(), "avail pos(10,10,vis,0) shape(S0,png)");
    display.backingScale = 2;
    monitor->updateDisplay(display);
    executor.runUntilIdle();
    ticks(1);
    const auto all = take();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(describe(all[0]), "pos(10,10,vis,0)"); // reported afresh after the display change
    EXPECT_EQ(describe(all[1]), "shape(S1,png)");
    EXPECT_EQ(reader->imageReads.back(), 2.0);
}

TEST_F(MacCursorMonitorTest, NothingIsDeliveredAfterStopReturns) {
    start();
    take();
    applied = 3;
    queue->post([this] { monitor->tick(); }); // already queued when stop is called
    monitor->stop();
    executor.runUntilIdle();
    ticks(3);
    EXPECT_EQ(takeText(), "");
}

TEST_F(MacCursorMonitorTest, TheTimerSamplesAt120HzAndStopsWithStop) {
    monitor = std::make_shared<MacCursorMonitor>(queue, reader, executor.clock(), true);
    start();
    take();
    int moves = 0;
    // The pointer moves before every sample for one second of virtual time.
    for (std::uint64_t t = 0; t < 1'000'000; t += 1'000) {
        reader->location = DisplayPoint{static_cast<double>(t / 1000 % 500), 5};
        executor.advance(1'000);
    }
    for (const auto& u : take()) {
        moves += u.is<CursorUpdate::Position>() ? 1 : 0;
    }
    EXPECT_EQ(moves, 120);
    monitor->stop();
    executor.runUntilIdle();
    reader->location = DisplayPoint{600, 5};
    executor.advance(100'000);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(executor.pendingCount(), 0u);
}

// --- shape identifier and image encoding ---

TEST(CursorImageEncodingTest, ShapeIdentifierExamples) {
    CursorImageSnapshot transparent;
    transparent.image = {1, 1, Bytes(4, 0)};
    transparent.pointSize = {1, 1};
    // 2 × 2 opaque red, hot spot (1, 1), 2 × 2 points.
    CursorImageSnapshot red;
    red.image = {2, 2, {0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF}};
    red.pointSize = {2, 2};
    red.hotspot = {1, 1};

    EXPECT_EQ(cursorShapeID(transparent), 0xB3F6CE35u);
    EXPECT_EQ(cursorShapeID(red), 0xED80D93Du);
    // The same pixels named with another point size (another scale) are another shape.
    CursorImageSnapshot redAtScale2 = red;
    redAtScale2.pointSize = {1, 1};
    redAtScale2.hotspot = {0.5, 0.5};
    EXPECT_NE(cursorShapeID(redAtScale2), cursorShapeID(red));
    EXPECT_EQ(cursorShapeID(CursorImageSnapshot{}), std::nullopt);
    CursorImageSnapshot shortBuffer = transparent;
    shortBuffer.image.premultipliedRGBA.pop_back();
    EXPECT_EQ(cursorShapeID(shortBuffer), std::nullopt);
}

struct DecodedPng {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes rgba;
};

DecodedPng decodePng(const Bytes& data) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, data.data(), data.size()));
    image.format = PNG_FORMAT_RGBA;
    DecodedPng out{image.width, image.height, Bytes(PNG_IMAGE_SIZE(image))};
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr));
    return out;
}

TEST(CursorImageEncodingTest, PngHoldsTheStraightColoursAtTheSameSize) {
    // 3 × 2: opaque red, half-transparent white (premultiplied 0x80), transparent, and a quarter-alpha grey.
    CursorImage image{3, 2, {0xFF, 0, 0, 0xFF, 0x80, 0x80, 0x80, 0x80, 0, 0, 0, 0,
                             0x20, 0x20, 0x20, 0x40, 0, 0x40, 0, 0x40, 0x10, 0, 0, 0x20}};
    const auto png = cursorPNGData(image);
    ASSERT_TRUE(png.has_value());
    const DecodedPng decoded = decodePng(*png);
    EXPECT_EQ(decoded.width, 3u);
    EXPECT_EQ(decoded.height, 2u);
    const Bytes expected{0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 0,
                         0x80, 0x80, 0x80, 0x40, 0, 0xFF, 0, 0x40, 0x80, 0, 0, 0x20};
    EXPECT_EQ(decoded.rgba, expected);
    EXPECT_EQ(cursorPNGData(CursorImage{}), std::nullopt);
}

TEST(CursorImageEncodingTest, ArgbWordsBecomeRgbaBytes) {
    const std::uint32_t argb[] = {0x80402010u, 0xFF000000u};
    EXPECT_EQ(premultipliedRGBAFromARGB(argb, 2), (Bytes{0x40, 0x20, 0x10, 0x80, 0, 0, 0, 0xFF}));
}

} // namespace
} // namespace druvel::input

namespace druvel::input {
namespace {

TEST(MacCursorMonitorConcurrentTest, StartUpdateAndStopFromManyThreadsLeaveNothingRunning) {
    auto queue = std::make_shared<platform::AsioSerialQueue>("cursor.monitor");
    auto reader = std::make_shared<testsupport::FakeCursorSystemReader>();
    reader->bounds[1] = protocol::DisplayRect{{0, 0}, {1280, 800}};
    auto monitor = std::make_shared<MacCursorMonitor>(queue, reader, std::make_shared<MacCursorMonitor::HostClock>(),
                                                      /*usesTimer=*/true);
    std::atomic<int> updates{0};
    std::atomic<std::uint32_t> applied{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            protocol::DisplayInfo display;
            display.id = protocol::DisplayID{1};
            display.size = {1280, 800};
            display.backingScale = 1 + t % 2;
            for (int i = 0; i < 100; ++i) {
                switch ((i + t) % 3) {
                case 0:
                    monitor->start(display, [&] { return protocol::InputSequence{applied.fetch_add(1)}; },
                                   [&](const CursorUpdate&) { updates.fetch_add(1); });
                    break;
                case 1:
                    monitor->updateDisplay(display);
                    break;
                default:
                    monitor->stop();
                    break;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    monitor->stop();
    queue->runSync([] {});
    const int afterStop = updates.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // several timer periods
    queue->runSync([] {});
    EXPECT_EQ(updates.load(), afterStop);
}

} // namespace
} // namespace druvel::input
