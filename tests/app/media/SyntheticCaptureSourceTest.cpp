#include "app/media/SyntheticCaptureSource.h"
#include "hostcore/ScreenCaptureError.h"
#include "tests/support/ManualExecutor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace druvel::media {
namespace {

using hostcore::CaptureConfiguration;
using hostcore::ScreenCaptureError;
using testsupport::ManualExecutor;

struct Delivery {
    std::vector<std::uint8_t> luma; // rows of the picture's width
    std::uint64_t captureTime;
    protocol::DisplayRect sourceRect;
    std::size_t dirtyRects;
};

struct KeepingHandler final : hostcore::CaptureFrameHandler {
    std::vector<Delivery> frames;
    bool keepPictures = false;
    int stops = 0;
    void didCaptureFrame(hostcore::CaptureSource&, const hostcore::CapturedFrame& frame) override {
        std::vector<std::uint8_t> luma;
        if (keepPictures) {
            const auto& p = *frame.pixelBuffer;
            for (int y = 0; y < p.size().height; ++y) {
                const auto* row = p.lumaPlane().data() + static_cast<std::size_t>(y) * p.lumaStride();
                luma.insert(luma.end(), row, row + p.size().width);
            }
        }
        frames.push_back({std::move(luma), frame.captureTime.rawValue, frame.sourceRect, frame.dirtyRects.size()});
    }
    void didStopCapture(hostcore::CaptureSource&, std::exception_ptr) override { ++stops; }
};

CaptureConfiguration config(protocol::PixelSize size = {320, 180}, std::uint16_t rate = 60) {
    CaptureConfiguration c;
    c.outputSize = size;
    c.maxFrameRate = rate;
    return c;
}

bool samePicture(const std::vector<std::uint8_t>& luma, const hostcore::FrameBuffer& b) {
    const auto size = b.size();
    for (int y = 0; y < size.height; ++y) {
        if (std::memcmp(luma.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width),
                        b.lumaPlane().data() + static_cast<std::size_t>(y) * b.lumaStride(),
                        static_cast<std::size_t>(size.width)) != 0) {
            return false;
        }
    }
    return true;
}

class SyntheticCaptureSourceTest : public ::testing::Test {
protected:
    ManualExecutor executor;
    std::shared_ptr<platform::SerialQueue> queue = executor.makeQueue("synthetic");
    std::shared_ptr<KeepingHandler> handler = std::make_shared<KeepingHandler>();

    std::shared_ptr<SyntheticCaptureSource> make(SyntheticCaptureSource::Motion motion) {
        return SyntheticCaptureSource::make(queue, motion, executor.clock());
    }
    // Runs `ticks` frame intervals at 60 per second.
    void run(int ticks) {
        executor.runUntilIdle();
        executor.advance(static_cast<std::uint64_t>(ticks) * 16'666);
    }
};

TEST_F(SyntheticCaptureSourceTest, OddSizesAndBadConfigurationsAreRefusedBeforeStarting) {
    auto source = make(SyntheticCaptureSource::StaticPicture{});
    struct Case {
        CaptureConfiguration configuration;
        std::string text;
    };
    const std::vector<Case> cases = {
        {config({1279, 720}), "odd output size"},
        {config({1280, 719}), "odd output size"},
        {config({15, 720}), "outputSize 15x720"},
        {config({1280, 720}, 0), "maxFrameRate 0"},
    };
    for (const auto& c : cases) {
        try {
            source->start(c.configuration, handler);
            ADD_FAILURE() << c.text;
        } catch (const ScreenCaptureError& e) {
            EXPECT_EQ(e, ScreenCaptureError::invalidConfiguration(c.text));
        }
    }
    EXPECT_EQ(source->timerInterval(), 0u);
    const auto startTime = executor.now();
    source->start(config({1280, 720}), handler);
    try {
        source->start(config({1280, 720}), handler);
        ADD_FAILURE();
    } catch (const ScreenCaptureError& e) {
        EXPECT_EQ(e, ScreenCaptureError::alreadyRunning());
    }
    run(1);
    ASSERT_EQ(handler->frames.size(), 1u);
    EXPECT_EQ(handler->frames[0].sourceRect, (protocol::DisplayRect{{0, 0}, {640, 360}}));
    EXPECT_EQ(handler->frames[0].dirtyRects, 0u);
    EXPECT_EQ(handler->frames[0].captureTime, startTime);
}

TEST_F(SyntheticCaptureSourceTest, MotionsDeliverTheirFramesAndUpdatesRestartThem) {
    struct Case {
        SyntheticCaptureSource::Motion motion;
        std::size_t framesAfterStart;
    };
    const std::vector<Case> cases = {
        {SyntheticCaptureSource::StaticPicture{}, 1},
        {SyntheticCaptureSource::ScrollThenIdle{3, 5}, 5},
        {SyntheticCaptureSource::ScrollThenIdle{3, 0}, 1},
        {SyntheticCaptureSource::ScrollThenIdle{3, -2}, 1},
        {SyntheticCaptureSource::Scrolling{7}, 20},
    };
    for (const auto& c : cases) {
        handler = std::make_shared<KeepingHandler>();
        auto source = make(c.motion);
        source->start(config(), handler);
        run(19); // 20 ticks: one at start, then one per interval
        EXPECT_EQ(handler->frames.size(), c.framesAfterStart);
        source->update(config());
        run(20); // the timer keeps its phase: no tick at the update itself
        EXPECT_EQ(handler->frames.size(), 2 * c.framesAfterStart);
        EXPECT_EQ(source->delivered(), handler->frames.size());
        source->stop();
        run(5);
        EXPECT_EQ(handler->frames.size(), 2 * c.framesAfterStart);
        EXPECT_EQ(handler->stops, 0);
    }
}

TEST_F(SyntheticCaptureSourceTest, FramesShowThePageAtTheirScrollOffsets) {
    auto source = make(SyntheticCaptureSource::ScrollThenIdle{3, 5});
    handler->keepPictures = true;
    source->start(config(), handler);
    run(10);
    ASSERT_EQ(handler->frames.size(), 5u);
    SyntheticFrameRenderer reference(320, 180);
    // Offsets 0, 3, 6, 9, 12 start at rows 0, 2, 6, 8, 12.
    const std::int64_t offsets[] = {0, 3, 6, 9, 12};
    for (std::size_t i = 0; i < 5; ++i) {
        auto expected = reference.render(offsets[i]);
        ASSERT_TRUE(expected);
        EXPECT_TRUE(samePicture(handler->frames[i].luma, *expected)) << "frame " << i;
    }
    EXPECT_NE(handler->frames[0].luma, handler->frames[2].luma);
}

TEST_F(SyntheticCaptureSourceTest, StartRowWrapsAndStaysEven) {
    SyntheticFrameRenderer renderer(64, 720);
    struct Case {
        std::int64_t offset;
        std::int64_t row;
    };
    for (const auto c : {Case{0, 0}, Case{3, 2}, Case{7 * 103, 0}, Case{7 * 104, 8}, Case{719, 718}, Case{720, 0},
                         Case{-1, 718}}) {
        EXPECT_EQ(renderer.startRow(c.offset), c.row) << c.offset;
    }
}

TEST_F(SyntheticCaptureSourceTest, TimerFollowsTheFrameRateAndAnUpdateRetimesIt) {
    auto source = make(SyntheticCaptureSource::Scrolling{1});
    source->start(config({320, 180}, 60), handler);
    EXPECT_EQ(source->timerInterval(), 1'000'000'000u / 60);
    executor.runUntilIdle();
    EXPECT_EQ(handler->frames.size(), 1u);
    executor.advance(16'666);
    EXPECT_EQ(handler->frames.size(), 2u);

    source->update(config({320, 180}, 30));
    EXPECT_EQ(source->timerInterval(), 1'000'000'000u / 30);
    executor.advance(33'332);
    EXPECT_EQ(handler->frames.size(), 2u);
    executor.advance(1);
    EXPECT_EQ(handler->frames.size(), 3u);

    // A configured region is reported as it is.
    auto region = config({320, 180}, 30);
    region.sourceRect = protocol::DisplayRect{{10, 20}, {300, 400}};
    source->update(region);
    executor.advance(33'333);
    EXPECT_EQ(handler->frames.back().sourceRect, *region.sourceRect);
}

TEST_F(SyntheticCaptureSourceTest, ReleasedSourceStopsTicking) {
    auto source = make(SyntheticCaptureSource::Scrolling{1});
    source->start(config(), handler);
    run(2);
    const auto before = handler->frames.size();
    source.reset();
    run(10);
    EXPECT_EQ(handler->frames.size(), before);
}

// BT.709 video-range luma and chroma of an sRGB colour given in 0...1.
std::array<int, 3> bt709(SyntheticFrameRenderer::Colour c) {
    const double y = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
    return {static_cast<int>(std::lround(16 + 219 * y)), static_cast<int>(std::lround(128 + 224 * (c.b - y) / 1.8556)),
            static_cast<int>(std::lround(128 + 224 * (c.r - y) / 1.5748))};
}

TEST_F(SyntheticCaptureSourceTest, MarkedLinesCarryTheirBarColours) {
    SyntheticFrameRenderer renderer(1280, 720);
    const auto lines = SyntheticFrameRenderer::textLines(1440);
    std::vector<std::size_t> marked;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].marked) {
            marked.push_back(i);
        }
    }
    ASSERT_GE(marked.size(), 4u);
    EXPECT_EQ(std::vector<std::size_t>(marked.begin(), marked.begin() + 4), (std::vector<std::size_t>{4, 13, 22, 31}));
    for (std::size_t k = 0; k < 4; ++k) {
        const auto& line = lines[marked[k]];
        // A frame in which the line shows (frames start within the first output height); sample
        // the bar left of the text.
        const auto top = static_cast<std::int64_t>(std::ceil(line.top));
        const std::int64_t start = (top < 716 ? top : top - 700) & ~std::int64_t{1};
        auto frame = renderer.render(start);
        ASSERT_TRUE(frame);
        const auto y = static_cast<std::size_t>(top - start + 4);
        const std::size_t x = 4;
        const int luma = frame->lumaPlane()[y * frame->lumaStride() + x];
        const int cb = frame->chromaPlane()[(y / 2) * frame->chromaStride() + x];
        const int cr = frame->chromaPlane()[(y / 2) * frame->chromaStride() + x + 1];
        const auto expected = bt709(SyntheticFrameRenderer::markedColours[k % 3][0]);
        EXPECT_NEAR(luma, expected[0], 3) << "line " << marked[k];
        EXPECT_NEAR(cb, expected[1], 3) << "line " << marked[k];
        EXPECT_NEAR(cr, expected[2], 3) << "line " << marked[k];
    }
    // The right column is dark, the page white.
    auto frame = renderer.render(0);
    EXPECT_NEAR(frame->lumaPlane()[700 * frame->lumaStride() + 1270], bt709({0.12, 0.12, 0.13})[0], 3);
    EXPECT_NEAR(frame->lumaPlane()[2 * frame->lumaStride() + 2], 235, 2);
}

} // namespace
} // namespace druvel::media
