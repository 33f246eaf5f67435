#include "app/input/XcbConnection.h"
#include "app/media/MediaHostClock.h"
#include "app/media/X11CaptureSource.h"
#include "hostcore/ScreenCaptureError.h"
#include "platform/AsioSerialQueue.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <dlfcn.h>
#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xtest.h>

// Set while a test starts a capture that must see a server without XInput 2.
thread_local bool xinputHidden = false;

// Stands in for libxcb's extension lookup in this program: on the thread that hides it, XInput is
// not on the server. The capture looks its extensions up in start, on the caller's thread.
extern "C" const xcb_query_extension_reply_t* xcb_get_extension_data(xcb_connection_t* c, xcb_extension_t* ext) {
    using Lookup = const xcb_query_extension_reply_t* (*)(xcb_connection_t*, xcb_extension_t*);
    static const auto real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "xcb_get_extension_data"));
    if (xinputHidden && std::strcmp(ext->name, "XInputExtension") == 0) {
        static const xcb_query_extension_reply_t absent{};
        return &absent;
    }
    return real(c, ext);
}

namespace druvel::media {
namespace {

using hostcore::CaptureConfiguration;
using hostcore::ScreenCaptureError;
using input::XcbConnection;
using input::XcbReply;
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
    // The newest frames held on to, as an encoder holds the last one: the capture then fills its
    // pool's buffers in turn, each last filled a few frames before.
    std::size_t hold = 0;
    std::deque<hostcore::CapturedFrame> held;

    void didCaptureFrame(hostcore::CaptureSource&, const hostcore::CapturedFrame& frame) override {
        std::lock_guard lock(mutex);
        if (hold > 0) {
            held.push_back(frame);
            if (held.size() > hold) {
                held.pop_front();
            }
        }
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
    // Waits for a frame after the first `seen` whose source rectangle is `rect`.
    bool waitForFrameOf(const protocol::DisplayRect& rect, std::size_t seen = 0) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, patience, [&] {
            return std::any_of(frames.begin() + static_cast<std::ptrdiff_t>(std::min(seen, frames.size())),
                               frames.end(), [&](const FrameRecord& f) { return f.sourceRect == rect; });
        });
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
    // Pixels of a pseudo-random picture: every 2×2 block has four different colours, so a chroma
    // sample taken from the wrong pixels shows.
    void noise(int x, int y, int w, int h, std::uint32_t seed) {
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * 32);
        for (int top = 0; top < h; top += 32) {
            const int rows = std::min(32, h - top);
            for (auto& p : pixels) {
                seed = seed * 1664525u + 1013904223u;
                p = seed >> 8;
            }
            xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, gc_, static_cast<std::uint16_t>(w),
                          static_cast<std::uint16_t>(rows), static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y + top), 0, screen_->root_depth,
                          static_cast<std::uint32_t>(w * rows * 4), reinterpret_cast<const std::uint8_t*>(pixels.data()));
        }
        sync();
    }
    // Draws the pixels the area holds again, band by band as `noise` does: damage, and no pixel changed
    // at any moment in between.
    void repaintAsIs(int x, int y, int w, int h) {
        for (int top = 0; top < h; top += 32) {
            const int rows = std::min(32, h - top);
            xcb_get_image_reply_t* image = xcb_get_image_reply(
                c_,
                xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, static_cast<std::int16_t>(x),
                              static_cast<std::int16_t>(y + top), static_cast<std::uint16_t>(w),
                              static_cast<std::uint16_t>(rows), ~0u),
                nullptr);
            if (image == nullptr) {
                ADD_FAILURE() << "the screen could not be read";
                return;
            }
            xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, gc_, static_cast<std::uint16_t>(w),
                          static_cast<std::uint16_t>(rows), static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y + top), 0, image->depth,
                          static_cast<std::uint32_t>(xcb_get_image_data_length(image)), xcb_get_image_data(image));
            std::free(image);
        }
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

// The NV12 bytes of a picture, rows without padding.
struct Picture {
    std::vector<std::uint8_t> luma, chroma;
};

Picture newestPicture(RecordingCaptureHandler& h, protocol::PixelSize size) {
    const auto w = static_cast<std::size_t>(size.width), rows = static_cast<std::size_t>(size.height);
    Picture p;
    for (std::size_t y = 0; y < rows; ++y) {
        p.luma.insert(p.luma.end(), h.luma.begin() + static_cast<std::ptrdiff_t>(y * h.lumaStride),
                      h.luma.begin() + static_cast<std::ptrdiff_t>(y * h.lumaStride + w));
    }
    for (std::size_t y = 0; y < rows / 2; ++y) {
        p.chroma.insert(p.chroma.end(), h.chroma.begin() + static_cast<std::ptrdiff_t>(y * h.chromaStride),
                        h.chroma.begin() + static_cast<std::ptrdiff_t>(y * h.chromaStride + w));
    }
    return p;
}

// Bytes of two pictures that differ.
std::size_t differences(const Picture& a, const Picture& b) {
    const auto count = [](const std::vector<std::uint8_t>& x, const std::vector<std::uint8_t>& y) {
        if (x.size() != y.size()) {
            return std::max(x.size(), y.size());
        }
        std::size_t n = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            n += x[i] != y[i] ? 1 : 0;
        }
        return n;
    };
    return count(a.luma, b.luma) + count(a.chroma, b.chroma);
}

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

// Both conversions, NV12Converter for an unscaled output and libswscale for a scaled one, give
// BT.709 in video range, the matrix and range the encoders signal: primaries tell BT.709 from
// BT.601 (red's luma is 63 in one, 82 in the other), white and black tell video range from full.
TEST_F(X11CaptureSourceTest, ColoursComeOutAsBt709VideoRangeScaledOrNot) {
    const std::array<int, 3> colours[] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},    {255, 255, 255},
                                          {0, 0, 0},     {128, 128, 128}, {200, 40, 90}, {20, 180, 60},
                                          {255, 255, 0}, {0, 200, 255}};
    for (std::size_t i = 0; i < std::size(colours); ++i) {
        const auto& [r, g, b] = colours[i];
        painter->fill(static_cast<int>(i) * 128, 200, 128, 128, r, g, b);
    }
    for (const protocol::PixelSize size : {protocol::PixelSize{1280, 720}, protocol::PixelSize{640, 360}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        handler = std::make_shared<RecordingCaptureHandler>();
        source->start(config(size), handler);
        ASSERT_TRUE(handler->waitForFrames(1));
        source->stop();
        for (std::size_t i = 0; i < std::size(colours); ++i) {
            const auto& [r, g, b] = colours[i];
            // The middle of the patch, in output pixels.
            const int x = (static_cast<int>(i) * 128 + 64) * size.width / 1280;
            const int y = 264 * size.height / 720;
            const auto actual = handler->sample(x, y);
            const auto expected = bt709(r, g, b);
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_NEAR(actual[k], expected[k], 1)
                    << "colour " << r << "," << g << "," << b << " component " << k;
            }
        }
    }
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
    // Grabs follow a cadence of 100 ms; one that started late may be followed sooner, but never two.
    for (std::size_t i = 2; i < handler->frames.size(); ++i) {
        EXPECT_GE(handler->frames[i].captureTime - handler->frames[i - 2].captureTime, 99'999u) << "frame " << i;
    }
}

// A consumer that keeps every frame (an encoder far behind the screen) gets no more than the
// queue's depth; the changes meanwhile wait, and the newest picture goes out once frames come back.
TEST_F(X11CaptureSourceTest, ConcurrentAConsumerHoldingFramesGetsAtMostTheQueueDepth) {
    struct Holding final : hostcore::CaptureFrameHandler {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<hostcore::CapturedFrame> held;
        void didCaptureFrame(hostcore::CaptureSource&, const hostcore::CapturedFrame& frame) override {
            std::lock_guard lock(mutex);
            held.push_back(frame);
            changed.notify_all();
        }
        void didStopCapture(hostcore::CaptureSource&, std::exception_ptr) override {}
        std::size_t count() {
            std::lock_guard lock(mutex);
            return held.size();
        }
    };
    auto holding = std::make_shared<Holding>();
    source->start(config({1280, 720}, 60), holding);
    for (int i = 0; i < 30; ++i) {
        painter->fill(100, 100, 200, 200, 255, (i * 8) & 0xFF, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    {
        std::unique_lock lock(holding->mutex);
        ASSERT_TRUE(holding->changed.wait_for(lock, patience, [&] { return holding->held.size() >= X11CaptureSource::queueDepth; }));
    }
    painter->fill(100, 100, 200, 200, 0, 0, 255);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(holding->count(), X11CaptureSource::queueDepth);

    // Handing the frames back lets the waiting change out: the picture shows the last colour.
    std::size_t released = 0;
    {
        std::lock_guard lock(holding->mutex);
        released = holding->held.size();
        holding->held.clear();
    }
    const auto blue = bt709(0, 0, 255);
    std::unique_lock lock(holding->mutex);
    ASSERT_TRUE(holding->changed.wait_for(lock, patience, [&] {
        if (holding->held.empty()) {
            return false;
        }
        const auto& picture = *holding->held.back().pixelBuffer;
        return std::abs(int(picture.lumaPlane()[200 * picture.lumaStride() + 200]) - blue[0]) <= 1;
    })) << "the last change never went out after " << released << " frames came back";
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

// The screen now, converted whole: the first frame of a capture of its own.
Picture wholeConversion(const std::string& display, const CaptureConfiguration& c) {
    auto queue = std::make_shared<platform::AsioSerialQueue>("capture.reference");
    auto source = X11CaptureSource::make(queue, display, nullptr, [](LogLevel, const std::string&) {});
    auto handler = std::make_shared<RecordingCaptureHandler>();
    source->start(c, handler);
    const bool arrived = handler->waitForFrames(1);
    source->stop();
    EXPECT_TRUE(arrived);
    std::lock_guard lock(handler->mutex);
    return arrived ? newestPicture(*handler, c.outputSize) : Picture{};
}

// Waits for a frame of the capture equal byte for byte to `expected`; the differences of the newest
// frame otherwise.
std::size_t waitForPicture(RecordingCaptureHandler& h, const Picture& expected, protocol::PixelSize size) {
    std::unique_lock lock(h.mutex);
    std::size_t left = 0;
    h.changed.wait_for(lock, patience, [&] {
        left = h.frames.empty() ? std::size_t{1} : differences(newestPicture(h, size), expected);
        return left == 0;
    });
    return left;
}

// Output sizes the partial grabs are checked at: the screen's own, the 4K screen's reduction
// (3840 x 2160 -> 3248 x 1824) and a reduction by two.
constexpr protocol::PixelSize partialSizes[] = {{1280, 720}, {1082, 608}, {640, 360}};

TEST_F(X11CaptureSourceTest, ConcurrentPartialGrabsKeepThePictureOfAWholeConversion) {
    for (const auto size : partialSizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        painter->noise(0, 0, 1280, 720, 1);
        handler = std::make_shared<RecordingCaptureHandler>();
        handler->hold = 2;
        const auto partialBefore = source->partialFrames();
        source->start(config(size), handler);
        ASSERT_TRUE(handler->waitForFrames(1));
        // Changes at odd places and sizes, on the edges and corners, of noise and of plain colour;
        // one covers most of the screen (grabbed whole) and small ones follow it.
        const struct {
            int x, y, w, h;
            bool noise;
        } changes[] = {
            {0, 0, 1, 1, false},          {1279, 719, 1, 1, false},   {333, 211, 57, 3, true},
            {1, 1, 2, 2, true},           {640, 0, 1, 720, false},    {1001, 701, 279, 19, true},
            {77, 401, 131, 97, true},     {0, 0, 1280, 600, true},    {1278, 1, 2, 717, true},
            {3, 715, 5, 5, false},        {501, 303, 1, 97, true},    {900, 100, 250, 151, true},
        };
        std::uint32_t seed = 2;
        for (const auto& change : changes) {
            const auto seen = handler->frameCount();
            if (change.noise) {
                painter->noise(change.x, change.y, change.w, change.h, ++seed);
            } else {
                painter->fill(change.x, change.y, change.w, change.h, 250, 20 + change.x % 200, 90);
            }
            ASSERT_TRUE(handler->waitForFrames(seen + 1));
        }
        const auto expected = wholeConversion(server->display(), config(size));
        EXPECT_EQ(waitForPicture(*handler, expected, size), 0u) << "bytes differ";
        EXPECT_GT(source->partialFrames(), partialBefore);
        source->stop();
    }
}

TEST_F(X11CaptureSourceTest, ConcurrentTheCursorDrawnOnAFrameLeavesNoTrailWhenThePointerMoves) {
    for (const auto size : partialSizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        painter->noise(0, 0, 1280, 720, 7);
        painter->movePointer(640, 360);
        auto c = config(size);
        c.showsCursor = true;
        handler = std::make_shared<RecordingCaptureHandler>();
        handler->hold = 2;
        const auto partialBefore = source->partialFrames();
        source->start(c, handler);
        ASSERT_TRUE(handler->waitForFrames(1));
        // The pointer moves in steps, with small changes elsewhere between them (the frames are
        // made of partial grabs), then rests: the frame must be the screen with the cursor at its
        // last place.
        std::uint32_t seed = 100;
        for (const auto& [x, y] : {std::pair{641, 361}, std::pair{700, 300}, std::pair{5, 5}, std::pair{1277, 717},
                                   std::pair{200, 201}}) {
            const auto seen = handler->frameCount();
            painter->movePointer(x, y);
            painter->noise(100 + x / 2, 50 + y / 3, 31, 17, ++seed);
            ASSERT_TRUE(handler->waitForFrames(seen + 1));
        }
        const auto expected = wholeConversion(server->display(), c);
        EXPECT_EQ(waitForPicture(*handler, expected, size), 0u) << "bytes differ";
        EXPECT_GT(source->partialFrames(), partialBefore);
        source->stop();
    }
}

// X reports damage for every drawing, also one that writes the pixels already there: such a
// repaint makes no frame, and when a repaint changes only part of what it covers, the frame reports
// that part (shrunk to the tiles the capture compares) and still converts to the picture a whole
// conversion gives. Two scenes: a plain block repainted (its damage grabbed alone) and noise over
// the whole screen repainted (the whole screen grabbed).
TEST_F(X11CaptureSourceTest, ConcurrentARepaintOfTheSamePixelsMakesNoFrame) {
    struct Scene {
        const char* what;
        std::function<void(Painter&)> paint;  // the screen, and the repaint that changes nothing
    };
    const Scene scenes[] = {
        {"a plain block",
         [](Painter& p) {
             p.fill(200, 200, 300, 200, 40, 90, 200);
             p.fill(900, 100, 100, 100, 0, 0, 0);
         }},
        {"noise over the whole screen", [](Painter& p) { p.noise(0, 0, 1280, 720, 11); }},
    };
    // The part that then changes, drawn right after the repaint.
    const protocol::DisplayRect spot{{260, 230}, {10, 10}};
    for (const auto& scene : scenes) {
        for (const bool showsCursor : {false, true}) {
            for (const auto size : partialSizes) {
                SCOPED_TRACE(std::string(scene.what) + (showsCursor ? ", cursor drawn, " : ", ") +
                             std::to_string(size.width) + "x" + std::to_string(size.height));
                painter->fill(0, 0, 1280, 720, 0, 0, 0);
                scene.paint(*painter);
                painter->movePointer(900, 600);
                auto c = config(size);
                c.showsCursor = showsCursor;
                handler = std::make_shared<RecordingCaptureHandler>();
                handler->hold = 2;
                source->start(c, handler);
                ASSERT_TRUE(handler->waitForFrames(1));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                const auto still = handler->frameCount();

                for (int i = 0; i < 5; ++i) {
                    scene.paint(*painter);
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                EXPECT_EQ(handler->frameCount(), still) << "a repaint of the same pixels made frames";

                scene.paint(*painter);
                painter->fill(260, 230, 10, 10, 255, 255, 255);
                ASSERT_TRUE(handler->waitForFrames(still + 1));
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                {
                    std::lock_guard lock(handler->mutex);
                    double area = 0;
                    bool covered = false;
                    for (std::size_t i = still; i < handler->frames.size(); ++i) {
                        for (const auto& r : handler->frames[i].dirtyRects) {
                            area += r.size.width * r.size.height;
                            covered = covered || (r.origin.x <= spot.origin.x && r.origin.y <= spot.origin.y &&
                                                  r.origin.x + r.size.width >= spot.origin.x + spot.size.width &&
                                                  r.origin.y + r.size.height >= spot.origin.y + spot.size.height);
                        }
                    }
                    EXPECT_TRUE(covered) << "the changed spot is not reported";
                    // At most a few of the tiles around the spot, far less than the repaint covered.
                    EXPECT_LE(area, 4 * 64 * 16) << "more than what changed is reported";
                }
                const auto expected = wholeConversion(server->display(), c);
                EXPECT_EQ(waitForPicture(*handler, expected, size), 0u) << "bytes differ";

                // A new configuration is a frame of its own, changed pixels or not.
                const auto before = handler->frameCount();
                source->update(c);
                EXPECT_TRUE(handler->waitForFrames(before + 1));
                source->stop();
            }
        }
    }
}

// A frame that converts a grab of the whole region keeps that grab as the delivered picture, and
// the next grab goes into another segment: after one or two such frames (the delivered picture in
// either segment) a repaint of the same pixels still makes no frame, and a small change is found,
// taken over and converted to the picture a whole conversion gives.
TEST_F(X11CaptureSourceTest, ConcurrentWholeScreenChangesKeepTheirGrabAsTheDeliveredPicture) {
    for (const int wholeChanges : {1, 2}) {
        for (const auto size : partialSizes) {
            SCOPED_TRACE(std::to_string(wholeChanges) + " whole changes, " + std::to_string(size.width) + "x" +
                         std::to_string(size.height));
            painter->noise(0, 0, 1280, 720, 21);
            const auto c = config(size);
            handler = std::make_shared<RecordingCaptureHandler>();
            handler->hold = 2;
            source->start(c, handler);
            ASSERT_TRUE(handler->waitForFrames(1));
            // Until no frame came for a while: a drawing may reach the capture over several grabs.
            const auto settled = [&] {
                for (auto count = handler->frameCount();; ) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    const auto now = handler->frameCount();
                    if (now == count) {
                        return now;
                    }
                    count = now;
                }
            };
            std::uint32_t seed = 21;
            for (int i = 0; i < wholeChanges; ++i) {
                const auto before = handler->frameCount();
                painter->noise(0, 0, 1280, 720, ++seed);
                ASSERT_TRUE(handler->waitForFrames(before + 1));
                settled();
            }
            const auto still = handler->frameCount();
            for (int i = 0; i < 3; ++i) {
                painter->noise(0, 0, 1280, 720, seed);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(handler->frameCount(), still) << "a repaint of the same pixels made frames";

            painter->fill(260, 230, 10, 10, 255, 255, 255);
            ASSERT_TRUE(handler->waitForFrames(still + 1));
            EXPECT_EQ(waitForPicture(*handler, wholeConversion(server->display(), c), size), 0u) << "bytes differ";
            // The spot was taken over: the whole screen drawn again as it is (the spot with it) changes
            // nothing. (Drawing the noise and then the spot would show the noise in between, which a
            // grab may catch.)
            const auto taken = settled();
            painter->repaintAsIs(0, 0, 1280, 720);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(handler->frameCount(), taken) << "the repainted spot made a frame";
            source->stop();
        }
    }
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

// The handler is told that the stream ended, and the owner that the connection to the display broke.
TEST_F(X11CaptureSourceTest, ConcurrentServerGoingAwayStopsTheCaptureAndReportsIt) {
    XvfbServer doomed(640, 480);
    const auto monitors = X11CaptureSource::monitors(doomed.display());
    std::atomic<int> lostReports{0};
    auto lonely = X11CaptureSource::make(queue, doomed.display(), nullptr, [](LogLevel, const std::string&) {},
                                         [&] { ++lostReports; });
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
        EXPECT_EQ(handler->stops[0], "ScreenCaptureError.streamFailed(1, 與 X 伺服器的連線中斷，無法繼續擷取畫面。)");
    }
    EXPECT_GE(lostReports.load(), 1);
    EXPECT_THROW(lonely->update(c), ScreenCaptureError);
    lonely->stop();
}

// Starts the capture as if the server had no XInput 2.
void startWithoutXInput(X11CaptureSource& source, const CaptureConfiguration& c,
                        std::shared_ptr<hostcore::CaptureFrameHandler> handler) {
    struct Hidden {
        Hidden() { xinputHidden = true; }
        ~Hidden() { xinputHidden = false; }
    } hidden;
    source.start(c, std::move(handler));
}

TEST_F(X11CaptureSourceTest, ConcurrentStillScreenLeavesTheCaptureThreadAsleep) {
    // With the cursor drawn by the host the pointer must not be asked for on every turn either.
    // Without XInput 2 it is asked for once per frame interval (30 a second here) while the host
    // draws the cursor, and not at all otherwise.
    const struct {
        bool showsCursor, withoutXInput;
        std::uint64_t wakeups;
        const char* what;
    } cases[] = {{false, false, 2, "cursor drawn by the client"},
                 {true, false, 2, "cursor drawn by the host"},
                 {false, true, 2, "cursor drawn by the client, no XInput 2"},
                 {true, true, 60, "cursor drawn by the host, no XInput 2"}};
    for (const auto& [showsCursor, withoutXInput, most, what] : cases) {
        SCOPED_TRACE(what);
        auto c = config();
        c.showsCursor = showsCursor;
        handler = std::make_shared<RecordingCaptureHandler>();
        if (withoutXInput) {
            startWithoutXInput(*source, c, handler);
        } else {
            source->start(c, handler);
        }
        ASSERT_TRUE(handler->waitForFrames(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto frames = handler->frameCount();
        const auto wakeups = source->wakeups();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(handler->frameCount(), frames);
        EXPECT_LE(source->wakeups() - wakeups, most) << "a still screen wakes the capture thread";
        source->stop();
    }
}

TEST_F(X11CaptureSourceTest, ConcurrentWithoutXInputPointerMovesShowWhileTheCursorIsShown) {
    painter->movePointer(100, 100);
    auto c = config();
    c.showsCursor = true;
    startWithoutXInput(*source, c, handler);
    ASSERT_TRUE(handler->waitForFrames(1));
    // Each move, three frame intervals apart over a still screen, shows.
    const auto seen = handler->frameCount();
    for (int i = 0; i < 10; ++i) {
        painter->movePointer(200 + 40 * i, 300);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(handler->waitForFrames(seen + 8)) << handler->frameCount() - seen << " frames for 10 moves";
}

// Sets the first CRTC of the server to a mode of width × height (made when the server has none of
// that size) and the screen to that size, as a user changing the resolution would.
void setMode(const std::string& display, std::uint16_t width, std::uint16_t height) {
    XcbConnection connection(display);
    xcb_connection_t* c = connection.get();
    XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, connection.root()), nullptr));
    ASSERT_TRUE(resources);
    ASSERT_GT(xcb_randr_get_screen_resources_current_crtcs_length(resources.get()), 0);
    ASSERT_GT(xcb_randr_get_screen_resources_current_outputs_length(resources.get()), 0);
    const xcb_randr_crtc_t crtc = xcb_randr_get_screen_resources_current_crtcs(resources.get())[0];
    xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(resources.get())[0];

    xcb_randr_mode_t mode = 0;
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_modes_length(resources.get()); ++i) {
        if (modes[i].width == width && modes[i].height == height) {
            mode = modes[i].id;
        }
    }
    if (mode == 0) {
        const std::string name = std::to_string(width) + "x" + std::to_string(height) + "_test";
        xcb_randr_mode_info_t info{};
        info.width = width;
        info.height = height;
        info.hsync_start = static_cast<std::uint16_t>(width + 48);
        info.hsync_end = static_cast<std::uint16_t>(width + 152);
        info.htotal = static_cast<std::uint16_t>(width + 304);
        info.vsync_start = static_cast<std::uint16_t>(height + 3);
        info.vsync_end = static_cast<std::uint16_t>(height + 7);
        info.vtotal = static_cast<std::uint16_t>(height + 30);
        info.dot_clock = std::uint32_t{info.htotal} * info.vtotal * 60;
        info.name_len = static_cast<std::uint16_t>(name.size());
        XcbReply<xcb_randr_create_mode_reply_t> created(xcb_randr_create_mode_reply(
            c, xcb_randr_create_mode(c, connection.root(), info, static_cast<std::uint32_t>(name.size()), name.data()),
            nullptr));
        ASSERT_TRUE(created);
        mode = created->mode;
        ASSERT_EQ(xcb_request_check(c, xcb_randr_add_output_mode_checked(c, output, mode)), nullptr);
    }
    // The screen holds every CRTC: it grows before the CRTC does and shrinks after.
    const auto screenSize = [&] {
        ASSERT_EQ(xcb_request_check(c, xcb_randr_set_screen_size_checked(c, connection.root(), width, height,
                                                                          width * 254u / 960u, height * 254u / 960u)),
                  nullptr);
    };
    XcbReply<xcb_get_geometry_reply_t> root(xcb_get_geometry_reply(c, xcb_get_geometry(c, connection.root()), nullptr));
    ASSERT_TRUE(root);
    const bool grows = width > root->width || height > root->height;
    if (grows) {
        screenSize();
    }
    XcbReply<xcb_randr_set_crtc_config_reply_t> set(xcb_randr_set_crtc_config_reply(
        c,
        xcb_randr_set_crtc_config(c, crtc, XCB_CURRENT_TIME, resources->config_timestamp, 0, 0, mode,
                                  XCB_RANDR_ROTATION_ROTATE_0, 1, &output),
        nullptr));
    ASSERT_TRUE(set);
    ASSERT_EQ(set->status, XCB_RANDR_SET_CONFIG_SUCCESS);
    if (!grows) {
        screenSize();
    }
}

struct ModeStep {
    std::uint16_t width, height;
};

// A server of 1280 × 800 (the largest Xvfb lets its screen be) whose mode goes through `modes`: the
// capture starts on the first and is updated, with the same display id and the mode's size as
// output, after each later one. Every mode's frames must cover its whole area, the corner included.
void followModes(const std::vector<ModeStep>& modes) {
    XvfbServer server(1280, 800);
    auto queue = std::make_shared<platform::AsioSerialQueue>("capture.base");
    auto handler = std::make_shared<RecordingCaptureHandler>();
    auto source = X11CaptureSource::make(queue, server.display(), nullptr, [](LogLevel, const std::string&) {});
    Painter painter(server.display());
    const auto id = X11CaptureSource::monitors(server.display()).at(0).id;
    for (std::size_t i = 0; i < modes.size(); ++i) {
        const auto [width, height] = modes[i];
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        ASSERT_NO_FATAL_FAILURE(setMode(server.display(), width, height));
        const auto monitor = X11CaptureSource::monitors(server.display()).at(0);
        ASSERT_EQ(monitor.id, id);
        ASSERT_EQ(monitor.width, width);
        // Black with a white block in the bottom-right corner of this mode.
        painter.fill(0, 0, 1280, 800, 0, 0, 0);
        painter.fill(width - 40, height - 40, 40, 40, 255, 255, 255);
        CaptureConfiguration c;
        c.displayID = id;
        c.outputSize = {width, height};
        c.maxFrameRate = 30;
        const auto seen = handler->frameCount();
        if (i == 0) {
            source->start(c, handler);
        } else {
            source->update(c);
        }
        ASSERT_TRUE(handler->waitForFrameOf({{0, 0}, {double(width), double(height)}}, seen));
        // The frame of the new area, corner included (the newest frame shows the same screen).
        expectNear(handler->sample(width - 20, height - 20), bt709(255, 255, 255), "corner");
        expectNear(handler->sample(width - 60, height - 60), bt709(0, 0, 0), "beside the corner");
        {
            std::lock_guard lock(handler->mutex);
            EXPECT_EQ(handler->frames.back().size, (protocol::PixelSize{width, height}));
        }
        // And the thread sleeps on the still screen instead of retrying a grab that cannot work.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto wakeups = source->wakeups();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_LE(source->wakeups() - wakeups, 2u);
    }
    source->stop();
}

TEST(X11CaptureSourceModes, ConcurrentAModeChangeOfTheDisplayIsFollowedByUpdate) {
    if (!XvfbServer::available()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    // Smaller, then larger again; and larger than the mode capture started on, which needs a larger
    // shared-memory segment than the one made at start.
    for (const auto& modes : std::vector<std::vector<ModeStep>>{{{1280, 800}, {1024, 768}, {1280, 800}},
                                                                {{1024, 768}, {1280, 800}}}) {
        followModes(modes);
    }
}

// RandR 1.5 lets a client make a monitor of any part of the screen: here one of 640 × 400 at the
// top-left, beside the output's own monitor of the whole 1280 × 800 screen.
TEST(X11CaptureSourceModes, ConcurrentUpdateToALargerDisplayMakesALargerSegment) {
    if (!XvfbServer::available()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    XvfbServer server(1280, 800);
    {
        XcbConnection connection(server.display());
        xcb_connection_t* c = connection.get();
        const char name[] = "DRUVEL-SMALL";
        XcbReply<xcb_intern_atom_reply_t> atom(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr));
        ASSERT_TRUE(atom);
        xcb_randr_monitor_info_t small{};
        small.name = atom->atom;
        small.width = 640;
        small.height = 400;
        small.width_in_millimeters = 169;
        small.height_in_millimeters = 106;
        // Sent by hand: libxcb 1.15's xcb_randr_set_monitor gets the request's length wrong.
        struct {
            std::uint8_t major, minor;
            std::uint16_t length;
            xcb_window_t window;
            xcb_randr_monitor_info_t info;
        } request{0, XCB_RANDR_SET_MONITOR, 0, connection.root(), small};
        iovec parts[3] = {{}, {}, {&request, sizeof request}};
        xcb_protocol_request_t protocol{1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
        const xcb_void_cookie_t cookie{xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &protocol)};
        ASSERT_EQ(xcb_request_check(c, cookie), nullptr);
    }
    const auto monitors = X11CaptureSource::monitors(server.display());
    ASSERT_EQ(monitors.size(), 2u);
    const auto smaller = std::find_if(monitors.begin(), monitors.end(), [](const X11Monitor& m) { return m.width == 640; });
    const auto larger = std::find_if(monitors.begin(), monitors.end(), [](const X11Monitor& m) { return m.width == 1280; });
    ASSERT_NE(smaller, monitors.end());
    ASSERT_NE(larger, monitors.end());

    Painter painter(server.display());
    painter.fill(0, 0, 1280, 800, 0, 0, 0);
    painter.fill(1240, 760, 40, 40, 255, 255, 255);
    auto queue = std::make_shared<platform::AsioSerialQueue>("capture.base");
    auto handler = std::make_shared<RecordingCaptureHandler>();
    auto source = X11CaptureSource::make(queue, server.display(), nullptr, [](LogLevel, const std::string&) {});
    CaptureConfiguration c;
    c.displayID = smaller->id;
    c.outputSize = {640, 400};
    c.maxFrameRate = 30;
    source->start(c, handler);
    ASSERT_TRUE(handler->waitForFrameOf({{0, 0}, {640, 400}}));

    c.displayID = larger->id;
    c.outputSize = {1280, 800};
    const auto seen = handler->frameCount();
    source->update(c);
    ASSERT_TRUE(handler->waitForFrameOf({{0, 0}, {1280, 800}}, seen));
    expectNear(handler->sample(1260, 780), bt709(255, 255, 255), "corner of the larger display");
    expectNear(handler->sample(600, 380), bt709(0, 0, 0), "inside the smaller one");
    source->stop();
}

} // namespace
} // namespace druvel::media
