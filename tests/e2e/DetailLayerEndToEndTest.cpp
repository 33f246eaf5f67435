// The detail layer through the whole host: built by the composition root on a private Xvfb of
// 3840 × 2160 (larger than the base layer's fit to the client), painted as a grid of coloured tiles,
// with a client that negotiates the detail-layer feature. While the client shows the whole screen
// only the base layer runs. Zoomed into a part of the screen, the client gets a second stream that
// announces itself active and whose pictures decode and show the tiles of its source rectangle at
// the display's own pixel density, while the base layer still delivers; a tile redrawn then reaches
// both layers. Zoomed out again (the whole screen in fewer pixels than the base layer has), the host
// announces the detail stream inactive and sends no more detail frames, while the base layer still
// follows the screen.
//
// Run through run-e2e-tests.sh like the other end-to-end cases (DRUVEL_E2E_KEYRING=1).

#include "tests/client/TestClient.h"
#include "tests/e2e/HostUnderTest.h"
#include "tests/e2e/ScreenPainter.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace druvel::e2e {
namespace {

using namespace std::chrono_literals;
using protocol::VideoCodec;
using testclient::Clock;
using testclient::DecodedPicture;
using testclient::ReceivedEvent;
using testclient::ReceivedFrame;
using testclient::TestClient;

// Bounds of each wait: generous, as everything runs in a sanitizer build.
constexpr auto step = 90s;
constexpr int screenWidth = 3840;
constexpr int screenHeight = 2160;
// A grid of 4 × 4 tiles of 960 × 540, each its own colour.
constexpr int columns = 4;
constexpr int rows = 4;
constexpr int tileWidth = screenWidth / columns;
constexpr int tileHeight = screenHeight / rows;

Rgb tileColour(int column, int row) {
    return Rgb{static_cast<std::uint8_t>(30 + 60 * column), static_cast<std::uint8_t>(30 + 60 * row),
               static_cast<std::uint8_t>(row % 2 == 0 ? 200 - 40 * column : 40 + 40 * column)};
}

constexpr Rgb redrawnColour{250, 250, 40};

const hostcore::HostInfo hostInfo{"細節測試主機", "PC", "Debian 12", "1.0"};

// The latest decoded picture of each stream, with the frame it came from.
struct Pictures {
    struct Latest {
        ReceivedFrame frame;
        std::shared_ptr<const DecodedPicture> picture;
    };
    std::mutex mutex;
    std::map<std::uint8_t, Latest> latest;

    void take(const ReceivedEvent& event) {
        const auto* frame = std::get_if<ReceivedFrame>(&event.value);
        if (frame == nullptr || !frame->picture) {
            return;
        }
        std::lock_guard hold(mutex);
        latest[frame->metadata.streamID.rawValue] = Latest{*frame, frame->picture};
    }
    std::optional<Latest> of(std::uint8_t stream) {
        std::lock_guard hold(mutex);
        const auto found = latest.find(stream);
        return found == latest.end() ? std::nullopt : std::optional<Latest>(found->second);
    }
};

// Whether the picture of a stream covering `source` (display points) shows, inside every tile that
// it covers well, the tile's colour (or `redrawn` for the tile at `redrawnTile`), each plane within
// ±4 code values. Only the inner part of a tile counts, away from the edges where a block codec
// blends neighbouring colours. Counts the tiles checked.
::testing::AssertionResult showsTiles(const DecodedPicture& picture, const protocol::DisplayRect& source,
                                      std::optional<std::pair<int, int>> redrawnTile = std::nullopt,
                                      int* checked = nullptr) {
    const double scaleX = picture.width / source.size.width;
    const double scaleY = picture.height / source.size.height;
    int count = 0;
    std::string why;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            // The tile's inner part, within the source rectangle.
            const double margin = 64;
            const double left = std::max(column * tileWidth + margin, source.origin.x);
            const double top = std::max(row * tileHeight + margin, source.origin.y);
            const double right = std::min((column + 1) * tileWidth - margin, source.origin.x + source.size.width);
            const double bottom = std::min((row + 1) * tileHeight - margin, source.origin.y + source.size.height);
            if (right - left < 96 || bottom - top < 96) {
                continue;
            }
            const int x = static_cast<int>(std::ceil((left - source.origin.x) * scaleX)) + 8;
            const int y = static_cast<int>(std::ceil((top - source.origin.y) * scaleY)) + 8;
            const int w = static_cast<int>((right - left) * scaleX) - 16;
            const int h = static_cast<int>((bottom - top) * scaleY) - 16;
            const auto means = picture.meanOver(x, y, w, h);
            const Rgb colour = redrawnTile == std::pair{column, row} ? redrawnColour : tileColour(column, row);
            const auto expected = testclient::bt709VideoRange(colour.r, colour.g, colour.b);
            if (std::abs(means.y - expected.y) > 4 || std::abs(means.u - expected.u) > 4 ||
                std::abs(means.v - expected.v) > 4) {
                why += "tile (" + std::to_string(column) + ", " + std::to_string(row) + "): Y " +
                       std::to_string(means.y) + " U " + std::to_string(means.u) + " V " + std::to_string(means.v) +
                       ", expected Y " + std::to_string(expected.y) + " U " + std::to_string(expected.u) + " V " +
                       std::to_string(expected.v) + "; ";
            }
            ++count;
        }
    }
    if (checked != nullptr) {
        *checked = count;
    }
    if (!why.empty()) {
        return ::testing::AssertionFailure() << why;
    }
    return ::testing::AssertionSuccess();
}

std::size_t framesOf(const std::vector<ReceivedEvent>& events, std::uint8_t stream) {
    const auto frames = testclient::framesIn(events);
    return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [&](const auto& f) {
        return f.metadata.streamID.rawValue == stream;
    }));
}

class DetailLayerEndToEndTest : public ::testing::TestWithParam<VideoCodec> {
protected:
    static void SetUpTestSuite() { screen_.start(screenWidth, screenHeight); }
    static void TearDownTestSuite() { screen_.stop(); }
    void SetUp() override { screen_.enterCase(); }
    void TearDown() override {
        client.reset();
        if (host) {
            host->stop();
        }
        host.reset();
        painter.reset();
    }

    // Paints the tiles, starts the host, pairs a client (approved at the host), reconnects it with
    // IK and says Hello with the detail-layer feature.
    void pairAndConnect() {
        painter = std::make_unique<ScreenPainter>(screen_.display());
        ASSERT_EQ(painter->width(), screenWidth);
        ASSERT_EQ(painter->height(), screenHeight);
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                painter->fill(column * tileWidth, row * tileHeight, tileWidth, tileHeight, tileColour(column, row));
            }
        }
        host = std::make_unique<HostUnderTest>(hostInfo);
        const std::uint16_t port = host->waitForPort(step);
        ASSERT_NE(port, 0) << "the host does not listen";
        const auto endpoint = protocol::HostEndpoint::hostPort("127.0.0.1", port);
        host->controller().openPairingWindow();
        const auto shown = host->waitFor([](const auto& s) { return s.pairing.isOpen && s.pairing.code.has_value(); }, step);
        ASSERT_TRUE(shown) << "no pairing code shown";

        TestClient::Options options;
        options.clientName = "細節測試手機 " + std::string(protocol::caseName(GetParam()));
        options.codecs = {GetParam()};
        options.features = protocol::FeatureFlags::detailLayer;
        // Pictures of a 4K screen are large: only the latest of each stream is kept, here.
        options.keepPictures = false;
        options.onEvent = [pictures = pictures](const ReceivedEvent& event) { pictures->take(event); };
        client = std::make_unique<TestClient>(security::StaticKeyPair::generate(), options);
        auto pairing = std::async(std::launch::async, [&] { return client->pair(endpoint, *shown->pairing.code, step); });
        const auto asked = host->waitFor([](const auto& s) { return s.approval.has_value(); }, step);
        ASSERT_TRUE(asked) << "no approval asked";
        host->controller().resolveApproval(asked->approval->id, true);
        const security::PairedPeer paired = pairing.get();
        ASSERT_TRUE(host->waitFor([&](const auto& s) { return s.connection.has_value(); }, step));
        client->sendGoodbye(protocol::GoodbyeReason::normal);
        ASSERT_TRUE(client->waitUntil([](const auto& events) { return testclient::closeReasonIn(events).has_value(); }, step));
        ASSERT_TRUE(host->waitFor([](const auto& s) { return !s.connection.has_value(); }, step));

        client->connect(endpoint, paired.publicKey);
        client->sendHello();
        ASSERT_TRUE(client->waitUntil(
            [](const auto& events) { return !testclient::messagesIn<protocol::HelloAck>(events).empty(); }, step))
            << "no HelloAck";
        ack = testclient::messagesIn<protocol::HelloAck>(client->events()).at(0);
        ASSERT_TRUE(ack.features.contains(protocol::FeatureFlags::detailLayer));
        // Points are pixels on this display.
        ASSERT_EQ(ack.displays.at(0).size, (protocol::DisplaySize{screenWidth, screenHeight}));
        ASSERT_EQ(ack.displays.at(0).pixelSize, (protocol::PixelSize{screenWidth, screenHeight}));
    }

    void sendViewport(std::uint32_t sequence, protocol::DisplayRect visible, protocol::PixelSize view) {
        protocol::ViewportUpdate viewport;
        viewport.sequence = sequence;
        viewport.displayID = ack.activeDisplay;
        viewport.visibleRect = visible;
        viewport.viewPixelSize = view;
        client->send(protocol::SessionMessage{viewport});
    }

    // Waits until a stream's latest decoded picture comes from a frame after `after` frames of the
    // stream and satisfies `check`.
    bool waitForPicture(std::uint8_t stream, std::size_t after,
                        const std::function<bool(const Pictures::Latest&)>& check) {
        const auto deadline = Clock::now() + step;
        while (Clock::now() < deadline) {
            if (framesOf(client->events(), stream) > after) {
                if (const auto latest = pictures->of(stream); latest && check(*latest)) {
                    return true;
                }
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    std::shared_ptr<Pictures> pictures = std::make_shared<Pictures>();
    std::unique_ptr<ScreenPainter> painter;
    std::unique_ptr<HostUnderTest> host;
    std::unique_ptr<TestClient> client;
    protocol::HelloAck ack;

    static inline SuiteDisplay screen_;
};

TEST_P(DetailLayerEndToEndTest, ZoomingInStartsADetailStreamOfTheRegionAndZoomingOutStopsIt) {
    ASSERT_NO_FATAL_FAILURE(pairAndConnect());
    const protocol::DisplayRect whole{{0, 0}, {screenWidth, screenHeight}};

    // The base layer alone, fitted to the client's screen, showing the whole screen.
    ASSERT_TRUE(waitForPicture(0, 0, [&](const auto& latest) { return static_cast<bool>(showsTiles(*latest.picture, whole)); }))
        << "the base layer never showed the tiles";
    const auto base = testclient::configurationsIn(client->events(), 0).back();
    EXPECT_TRUE(base.isActive);
    EXPECT_LT(base.encodedSize.width, screenWidth);
    EXPECT_EQ(base.sourceRect, whole);
    EXPECT_TRUE(testclient::configurationsIn(client->events(), 1).empty());
    EXPECT_EQ(framesOf(client->events(), 1), 0u);

    // Zoomed in: 960 × 540 points around a corner of four tiles in the client's 2556 pixels (2.66
    // pixels per point, more than the display's one, four times the base layer's 0.67).
    const protocol::DisplayRect visible{{1500, 800}, {960, 540}};
    sendViewport(1, visible, {2556, 1438});
    ASSERT_TRUE(client->waitUntil(
        [](const auto& events) {
            const auto detail = testclient::configurationsIn(events, 1);
            return !detail.empty() && detail.back().isActive;
        },
        step))
        << "no active detail stream";
    const auto detail = testclient::configurationsIn(client->events(), 1).back();
    EXPECT_EQ(detail.layer, protocol::StreamLayer::detail);
    EXPECT_EQ(detail.codec, GetParam());
    EXPECT_EQ(detail.displayID, ack.activeDisplay);
    // The region holds the visible rectangle, inside the screen, captured at the display's density.
    const auto& source = detail.sourceRect;
    EXPECT_LE(source.origin.x, visible.origin.x);
    EXPECT_LE(source.origin.y, visible.origin.y);
    EXPECT_GE(source.origin.x + source.size.width, visible.origin.x + visible.size.width);
    EXPECT_GE(source.origin.y + source.size.height, visible.origin.y + visible.size.height);
    EXPECT_GE(source.origin.x, 0);
    EXPECT_LE(source.origin.x + source.size.width, screenWidth);
    EXPECT_LE(source.origin.y + source.size.height, screenHeight);
    EXPECT_NEAR(detail.encodedSize.width, source.size.width, 16);
    EXPECT_NEAR(detail.encodedSize.height, source.size.height, 16);

    int checked = 0;
    ASSERT_TRUE(waitForPicture(1, 0, [&](const auto& latest) {
        return latest.frame.metadata.configurationID == detail.configurationID &&
               static_cast<bool>(showsTiles(*latest.picture, source, std::nullopt, &checked));
    })) << "the detail layer never showed its region: "
        << (pictures->of(1) ? showsTiles(*pictures->of(1)->picture, source).message() : "no picture");
    EXPECT_GE(checked, 4);
    const auto detailPicture = pictures->of(1);
    EXPECT_EQ(detailPicture->picture->width, detail.encodedSize.width);
    EXPECT_EQ(detailPicture->picture->height, detail.encodedSize.height);
    EXPECT_EQ(detailPicture->frame.decodeError, "");

    // A tile of the region redrawn reaches both layers.
    const std::pair<int, int> redrawn{1, 1};
    ASSERT_TRUE(visible.origin.x < 2 * tileWidth && visible.origin.y < 2 * tileHeight);
    const auto beforeRedraw = client->events();
    painter->fill(redrawn.first * tileWidth, redrawn.second * tileHeight, tileWidth, tileHeight, redrawnColour);
    EXPECT_TRUE(waitForPicture(1, framesOf(beforeRedraw, 1),
                               [&](const auto& latest) { return static_cast<bool>(showsTiles(*latest.picture, source, redrawn)); }))
        << "the detail layer never showed the redrawn tile";
    EXPECT_TRUE(waitForPicture(0, framesOf(beforeRedraw, 0),
                               [&](const auto& latest) { return static_cast<bool>(showsTiles(*latest.picture, whole, redrawn)); }))
        << "the base layer stopped following the screen while the detail layer ran";

    // Zoomed out: the whole screen in 1179 pixels, fewer per point than the base layer has.
    sendViewport(2, whole, {1179, 663});
    ASSERT_TRUE(client->waitUntil(
        [](const auto& events) {
            const auto configurations = testclient::configurationsIn(events, 1);
            return !configurations.empty() && !configurations.back().isActive;
        },
        step))
        << "the detail stream was never announced inactive";
    // Detail frames still on their way may land; after a quiet moment none follows a change.
    std::this_thread::sleep_for(1s);
    const auto afterStop = client->events();
    painter->fill(redrawn.first * tileWidth, redrawn.second * tileHeight, tileWidth, tileHeight,
                  tileColour(redrawn.first, redrawn.second));
    EXPECT_TRUE(waitForPicture(0, framesOf(afterStop, 0),
                               [&](const auto& latest) { return static_cast<bool>(showsTiles(*latest.picture, whole)); }))
        << "the base layer did not follow the screen after the detail layer stopped";
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(framesOf(client->events(), 1), framesOf(afterStop, 1)) << "detail frames after the stream stopped";
    EXPECT_TRUE(testclient::configurationsIn(client->events(), 0).back().isActive);

    client->sendGoodbye(protocol::GoodbyeReason::normal);
    EXPECT_TRUE(client->waitUntil([](const auto& events) { return testclient::closeReasonIn(events).has_value(); }, step));
}

INSTANTIATE_TEST_SUITE_P(Codecs, DetailLayerEndToEndTest, ::testing::Values(VideoCodec::h264, VideoCodec::hevc),
                         [](const auto& info) { return std::string(protocol::caseName(info.param)); });

} // namespace
} // namespace druvel::e2e
