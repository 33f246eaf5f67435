#include "app/media/MediaHostClock.h"
#include "app/media/X11CaptureSource.h"
#include "hostcore/ScreenCaptureError.h"
#include "platform/AsioSerialQueue.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace druvel::media {
namespace {

using hostcore::CaptureConfiguration;
using hostcore::ScreenCaptureError;
using testsupport::XvfbServer;

// Waits are bounded so a broken capture fails the test instead of hanging it; nothing is asserted
// about how long anything took.
constexpr auto patience = std::chrono::seconds(10);

struct FrameRecord {
    protocol::PixelSize size;
    std::uint64_t captureTime = 0;
    protocol::DisplayRect sourceRect;
    std::vector<protocol::DisplayRect> dirtyRects;
};

// Keeps what the tests read of each frame and a copy of the newest picture (the pooled buffers go
// back to the capture at once).
struct RecordingCaptureHandler final : hostcore::CaptureFrameHandler {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<FrameRecord> frames;
    std::vector<std::uint8_t> luma, chroma;
    std::size_t lumaStride = 0, chromaStride = 0;
    std::vector<std::string> stops;

    void didCaptureFrame(hostcore::CaptureSource&, const hostcore::CapturedFrame& frame) override {
        std::lock_guard lock(mutex);
        frames.push_back({frame.pixelBuffer->size(), frame.captureTime.rawValue, frame.sourceRect, frame.dirtyRects});
        luma.assign(frame.pixelBuffer->lumaPlane().begin(), frame.pixelBuffer->lumaPlane().end());
        chroma.assign(frame.pixelBuffer->chromaPlane().begin(), frame.pixelBuffer->chromaPlane().end());
        lumaStride = frame.pixelBuffer->lumaStride();
        chromaStride = frame.pixelBuffer->chromaStride();
        changed.notify_all();
    }
    void didStopCapture(hostcore::CaptureSource&, std::exception_ptr error) override {
        std::lock_guard lock(mutex);
        stops.push_back(ScreenCaptureError::from(error).debugDescription());
        changed.notify_all();
    }
    bool waitForFrames(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, patience, [&] { return frames.size() >= count; });
    }
    std::size_t frameCount() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    // Y, Cb, Cr at an output pixel of the newest frame.
    std::array<int, 3> sample(int x, int y) {
        std::lock_guard lock(mutex);
        const std::size_t c = static_cast<std::size_t>(y / 2) * chromaStride + static_cast<std::size_t>(x / 2) * 2;
        return {luma[static_cast<std::size_t>(y) * lumaStride + static_cast<std::size_t>(x)], chroma[c], chroma[c + 1]};
    }
};

// BT.709 video-range values of a full-range RGB colour.
std::array<int, 3> bt709(int r, int g, int b) {
    const double y = (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0;
    const double cb = (b / 255.0 - y) / 1.8556;
    const double cr = (r / 255.0 - y) / 1.5748;
    return {static_cast<int>(std::lround(16 + 219 * y)), static_cast<int>(std::lround(128 + 224 * cb)),
            static_cast<int>(std::lround(128 + 224 * cr))};
}

// A drawing client of its own.
class Painter {
public:
    explicit Painter(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        gc_ = xcb_generate_id(c_);
        xcb_create_gc(c_, gc_, screen_->root, 0, nullptr);
    }
    ~Painter() { xcb_disconnect(c_); }

    void fill(int x, int y, int w, int h, int r, int g, int b) {
        const std::uint32_t pixel = (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
        xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &pixel);
        const xcb_rectangle_t rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                   static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)};
        xcb_poly_fill_rectangle(c_, screen_->root, gc_, 1, &rect);
        sync();
    }
    void movePointer(int x, int y) {
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen_->root, static_cast<std::int16_t>(x),
                            static_cast<std::int16_t>(y), 0);
        sync();
    }
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

private:
    xcb_connection_t* c_;
    xcb_screen_t* screen_ = nullptr;
    xcb_gcontext_t gc_ = 0;
};

class X11CaptureSourceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!XvfbServer::available()) {
            return;
        }
        server = new XvfbServer(1280, 720);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!server) {
            const char* ci = std::getenv("CI");
            if (ci && std::string(ci) == "true") {
                FAIL() << "Xvfb is required in CI";
            }
            GTEST_SKIP() << "Xvfb is not installed";
        }
        painter = std::make_unique<Painter>(server->display());
        painter->fill(0, 0, 1280, 720, 0, 0, 0);
        const auto monitors = X11CaptureSource::monitors(server->display());
        ASSERT_FALSE(monitors.empty());
        display = monitors[0];
        source = X11CaptureSource::make(queue, server->display(), nullptr, [this](LogLevel, const std::string& line) {
            std::lock_guard lock(logMutex);
            logLines.push_back(line);
        });
    }
    void TearDown() override {
        if (source) {
            source->stop();
        }
    }

    CaptureConfiguration config(protocol::PixelSize size = {1280, 720}, std::uint16_t rate = 30) const {
        CaptureConfiguration c;
        c.displayID = display.id;
        c.outputSize = size;
        c.maxFrameRate = rate;
        return c;
    }

    static inline XvfbServer* server = nullptr;
    std::shared_ptr<platform::SerialQueue> queue = std::make_shared<platform::AsioSerialQueue>("capture.base");
    std::unique_ptr<Painter> painter;
    X11Monitor display;
    std::shared_ptr<RecordingCaptureHandler> handler = std::make_shared<RecordingCaptureHandler>();
    std::shared_ptr<X11CaptureSource> source;
    std::mutex logMutex;
    std::vector<std::string> logLines;
};

void expectNear(std::array<int, 3> actual, std::array<int, 3> expected, const char* what) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(actual[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)], 2)
            << what << " component " << i;
    }
}

TEST_F(X11CaptureSourceTest, FirstFrameHasTheConfiguredSizeAndTheColoursOfTheScreen) {
    painter->fill(100, 100, 200, 200, 255, 255, 255);
    painter->fill(400, 100, 200, 200, 200, 40, 90);
    painter->fill(700, 100, 200, 200, 20, 180, 60);
    source->start(config(), handler);
    ASSERT_TRUE(handler->waitForFrames(1));
    const auto first = handler->frames[0];
    EXPECT_EQ(first.size, (protocol::PixelSize{1280, 720}));
    EXPECT_EQ(first.sourceRect, (protocol::DisplayRect{{0, 0}, {1280, 720}}));
    EXPECT_LE(first.captureTime, MediaHostClock::current());
    expectNear(handler->sample(200, 200), bt709(255, 255, 255), "white");
    expectNear(handler->sample(1000, 500), bt709(0, 0, 0), "black");
    expectNear(handler->sample(500, 200), bt709(200, 40, 90), "rose");
    expectNear(handler->sample(800, 200), bt709(20, 180, 60), "green");
    EXPECT_EQ(source->completeFrames(), handler->frameCount());
}

TEST_F(X11CaptureSourceTest, ConcurrentStillScreenGivesNoFrameAndADrawingGivesOneWithItsArea) {
    source->start(config(), handler);
    ASSERT_TRUE(handler->waitForFrames(1));
    // Several frame intervals of a still screen.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(handler->frameCount(), 1u);

    painter->fill(50, 60, 70, 80, 255, 255, 255);
    ASSERT_TRUE(handler->waitForFrames(2));
    std::lock_guard lock(handler->mutex);
    const auto& dirty = handler->frames[1].dirtyRects;
    ASSERT_FALSE(dirty.empty());
    EXPECT_EQ(dirty[0], (protocol::DisplayRect{{50, 60}, {70, 80}}));
}

TEST_F(X11CaptureSourceTest, FrameRateIsCappedUnderContinuousDrawing) {
    source->start(config({640, 360}, 10), handler);
    ASSERT_TRUE(handler->waitForFrames(1));
    for (int i = 0; i < 60; ++i) {
        painter->fill((i * 20) % 1200, 10, 20, 20, 255, i * 4, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(handler->waitForFrames(3));
    std::lock_guard lock(handler->mutex);
    for (std::size_t i = 1; i < handler->frames.size(); ++i) {
        EXPECT_GE(handler->frames[i].captureTime - handler->frames[i - 1].captureTime, 100'000u) << "frame " << i;
    }
}

TEST_F(X11CaptureSourceTest, RegionIsScaledToTheOutputSize) {
    painter->fill(0, 0, 320, 180, 255, 255, 255);
    auto c = config({320, 180});
    c.sourceRect = protocol::DisplayRect{{0, 0}, {640, 360}};
    source->start(c, handler);
    ASSERT_TRUE(handler->waitForFrames(1));
    EXPECT_EQ(handler->frames[0].sourceRect, *c.sourceRect);
    EXPECT_EQ(handler->frames[0].size, (protocol::PixelSize{320, 180}));
    expectNear(handler->sample(40, 40), bt709(255, 255, 255), "inside the white quarter");
    expectNear(handler->sample(240, 40), bt709(0, 0, 0), "right of it");
    expectNear(handler->sample(40, 140), bt709(0, 0, 0), "below it");

    // Another region of the same display, applied while running.
    auto moved = c;
    moved.sourceRect = protocol::DisplayRect{{320, 180}, {640, 360}};
    source->update(moved);
    ASSERT_TRUE(handler->waitForFrames(2));
    std::size_t last = handler->frameCount() - 1;
    EXPECT_EQ(handler->frames[last].sourceRect, *moved.sourceRect);
    expectNear(handler->sample(40, 40), bt709(0, 0, 0), "moved region");
}

TEST_F(X11CaptureSourceTest, PointerIsDrawnOnlyWhenAskedFor) {
    painter->movePointer(640, 360);
    const auto brightestNearPointer = [&] {
        int brightest = 0;
        for (int y = 350; y < 380; ++y) {
            for (int x = 630; x < 660; ++x) {
                brightest = std::max(brightest, handler->sample(x, y)[0]);
            }
        }
        return brightest;
    };
    source->start(config(), handler);
    ASSERT_TRUE(handler->waitForFrames(1));
    EXPECT_LE(brightestNearPointer(), 18);
    source->stop();

    auto withCursor = config();
    withCursor.showsCursor = true;
    handler = std::make_shared<RecordingCaptureHandler>();
    source->start(withCursor, handler);
    ASSERT_TRUE(handler->waitForFrames(1));
    EXPECT_GT(brightestNearPointer(), 100);
    // Moving the pointer alone is a change of the picture.
    painter->movePointer(200, 200);
    ASSERT_TRUE(handler->waitForFrames(2));
}

TEST_F(X11CaptureSourceTest, ConcurrentLifecycleErrors) {
    EXPECT_THROW(source->update(config()), ScreenCaptureError);
    source->start(config(), handler);
    try {
        source->start(config(), handler);
        ADD_FAILURE();
    } catch (const ScreenCaptureError& e) {
        EXPECT_EQ(e, ScreenCaptureError::alreadyRunning());
    }
    source->stop();
    source->stop();
    try {
        source->update(config());
        ADD_FAILURE();
    } catch (const ScreenCaptureError& e) {
        EXPECT_EQ(e, ScreenCaptureError::notRunning());
    }
    auto missing = config();
    missing.displayID = protocol::DisplayID{display.id.rawValue + 1000};
    try {
        source->start(missing, handler);
        ADD_FAILURE();
    } catch (const ScreenCaptureError& e) {
        EXPECT_EQ(e, ScreenCaptureError::displayNotFound(missing.displayID));
    }
    {
        std::lock_guard lock(logMutex);
        EXPECT_EQ(logLines.back(), "capture start failed: ScreenCaptureError.displayNotFound(" +
                                       std::to_string(missing.displayID.rawValue) + ")");
    }
    auto denied = X11CaptureSource::make(queue, server->display(), [] { return false; });
    try {
        denied->start(config(), handler);
        ADD_FAILURE();
    } catch (const ScreenCaptureError& e) {
        EXPECT_EQ(e, ScreenCaptureError::screenRecordingPermissionDenied());
    }
    // After all that, a start works.
    source->start(config(), handler);
    EXPECT_TRUE(handler->waitForFrames(1));
}

TEST_F(X11CaptureSourceTest, ConcurrentServerGoingAwayStopsTheCaptureAndReportsIt) {
    XvfbServer doomed(640, 480);
    const auto monitors = X11CaptureSource::monitors(doomed.display());
    auto lonely = X11CaptureSource::make(queue, doomed.display(), nullptr, [](LogLevel, const std::string&) {});
    CaptureConfiguration c;
    c.displayID = monitors[0].id;
    c.outputSize = {640, 480};
    c.maxFrameRate = 30;
    lonely->start(c, handler);
    ASSERT_TRUE(handler->waitForFrames(1));
    doomed.kill();
    {
        std::unique_lock lock(handler->mutex);
        ASSERT_TRUE(handler->changed.wait_for(lock, patience, [&] { return !handler->stops.empty(); }));
        EXPECT_EQ(handler->stops[0], "ScreenCaptureError.streamFailed(1, X server connection lost)");
    }
    EXPECT_THROW(lonely->update(c), ScreenCaptureError);
    lonely->stop();
}

} // namespace
} // namespace druvel::media
