// The pointer and typed text through the whole host: text the client sends lands in the focused GTK
// entry whole, Unicode included; a client that asked for the client-drawn cursor hears where the X
// pointer goes while it moves, and gets each cursor shape's image once per session however often the
// pointer comes back to it.

#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/DesktopEndToEndFixture.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace druvel::e2e {
namespace {

using testclient::TestClient;

// Glyphs of the X "cursor" font: the I-beam (XC_xterm) and its mask.
constexpr std::uint16_t xtermGlyph = 152;

// An X client of the test's own that moves the pointer and shows windows with a cursor of their own,
// as an application would. Each call is flushed and confirmed by a round trip.
class PointerDriver {
public:
    explicit PointerDriver(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_) != 0) {
            xcb_disconnect(connection_);
            throw std::runtime_error("cannot open " + display);
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        root_ = screen->root;
        rootVisual_ = screen->root_visual;
        black_ = screen->black_pixel;
    }
    ~PointerDriver() { xcb_disconnect(connection_); }
    PointerDriver(const PointerDriver&) = delete;
    PointerDriver& operator=(const PointerDriver&) = delete;

    void warp(int x, int y) {
        xcb_warp_pointer(connection_, XCB_NONE, root_, 0, 0, 0, 0, static_cast<std::int16_t>(x),
                         static_cast<std::int16_t>(y));
        sync();
    }

    // Maps an undecorated window at the rectangle whose cursor is `glyph` of the cursor font.
    void showWindowWithCursor(int x, int y, int width, int height, std::uint16_t glyph) {
        const xcb_font_t font = xcb_generate_id(connection_);
        xcb_open_font(connection_, font, 6, "cursor");
        const xcb_cursor_t cursor = xcb_generate_id(connection_);
        xcb_create_glyph_cursor(connection_, cursor, font, font, glyph, static_cast<std::uint16_t>(glyph + 1), 0, 0, 0,
                                0xFFFF, 0xFFFF, 0xFFFF);
        const xcb_window_t window = xcb_generate_id(connection_);
        const std::uint32_t values[] = {black_, 1, cursor};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, rootVisual_,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_CURSOR, values);
        xcb_map_window(connection_, window);
        xcb_free_cursor(connection_, cursor);
        xcb_close_font(connection_, font);
        sync();
    }

private:
    void sync() {
        xcb_flush(connection_);
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_visualid_t rootVisual_ = 0;
    std::uint32_t black_ = 0;
};

// Width and height from a PNG's header chunk; none when `png` is not a PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pngSize(const Bytes& png) {
    static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 24 || !std::equal(std::begin(signature), std::end(signature), png.begin()) ||
        std::string(png.begin() + 12, png.begin() + 16) != "IHDR") {
        return std::nullopt;
    }
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 | std::uint32_t(png[at + 2]) << 8 |
               std::uint32_t(png[at + 3]);
    };
    return std::pair{be32(16), be32(20)};
}

std::vector<protocol::CursorShape> shapesIn(const std::vector<testclient::ReceivedEvent>& events) {
    return testclient::messagesIn<protocol::CursorShape>(events);
}

TEST_F(DesktopEndToEndTest, TypedTextLandsInTheFocusedEntryWhole) {
    DRUVEL_REQUIRE_OR_SKIP(access("/usr/bin/python3", X_OK) == 0, "missing /usr/bin/python3");
    ChildProcess window({"/usr/bin/python3", std::string(DRUVEL_E2E_DIR) + "/gtk-input-window.py"},
                        {"DISPLAY=" + display()});
    ASSERT_TRUE(window.started());
    const auto ready = window.readLine(60);
    ASSERT_TRUE(ready && ready->starts_with("ready ")) << "the GTK window did not come up";
    ASSERT_NO_FATAL_FAILURE(connectWith({}));

    std::uint32_t sequence = 0;
    const auto type = [&](const std::string& text) {
        protocol::TextInput input;
        input.sequence = protocol::InputSequence{++sequence};
        input.text = text;
        input.clientTime = TestClient::now();
        client->sendInput(protocol::InputEvent{input});
    };
    // The entry reports each change; wait for the whole text, keeping the last report seen.
    const auto entryReaches = [&](const std::string& expected) {
        std::string last;
        while (const auto line = window.readLine(60)) {
            if (line->starts_with("text ")) {
                last = line->substr(5);
                if (last == expected) {
                    break;
                }
            }
        }
        return last;
    };

    // ASCII, Latin with a diacritic, and a CJK character in one message, then a second message that
    // appends rather than replaces.
    type("aé中");
    EXPECT_EQ(entryReaches("aé中"), "aé中");
    type("文字 ok");
    EXPECT_EQ(entryReaches("aé中文字 ok"), "aé中文字 ok");
}

TEST_F(DesktopEndToEndTest, ClientDrawnCursorHearsPositionsAndEachShapeImageOnce) {
    PointerDriver pointer(display());
    pointer.warp(40, 40);
    ASSERT_NO_FATAL_FAILURE(connectWith(protocol::FeatureFlags::clientCursor));
    ASSERT_TRUE(helloAck().features.contains(protocol::FeatureFlags::clientCursor));
    const auto& ack = helloAck();
    double scale = 1;
    for (const auto& d : ack.displays) {
        if (d.id == ack.activeDisplay) {
            scale = d.backingScale;
        }
    }

    // The shape over the bare root window comes first, with its image.
    ASSERT_TRUE(waitForMessage([](const auto& m) {
        const auto* shape = std::get_if<protocol::CursorShape>(&m);
        return shape != nullptr && shape->pngData.has_value();
    })) << "no first cursor shape";
    const std::uint32_t rootShape = shapesIn(client->events()).at(0).shapeID;

    // Continuous movement for a little over a second: positions follow at about the monitor's rate.
    const auto positionsBefore = testclient::messagesIn<protocol::CursorPosition>(client->events()).size();
    const auto start = testclient::Clock::now();
    for (int i = 0; testclient::Clock::now() - start < std::chrono::milliseconds(1100); ++i) {
        pointer.warp(40 + i % 400, 40 + (i / 400) % 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::size_t inFirstSecond = 0;
    std::optional<protocol::CursorPosition> lastPosition;
    for (const auto& event : client->events()) {
        if (const auto* m = std::get_if<protocol::SessionMessage>(&event.value)) {
            if (const auto* position = std::get_if<protocol::CursorPosition>(m)) {
                lastPosition = *position;
                if (event.at >= start && event.at < start + std::chrono::seconds(1)) {
                    ++inFirstSecond;
                }
            }
        }
    }
    EXPECT_GE(inFirstSecond, 20u) << "positions before the movement: " << positionsBefore;
    ASSERT_TRUE(lastPosition.has_value());
    EXPECT_TRUE(lastPosition->isVisible);
    EXPECT_EQ(lastPosition->displayID, ack.activeDisplay);

    // A window with the I-beam under the pointer: one new shape, with an image of its stated size.
    pointer.showWindowWithCursor(600, 300, 200, 200, xtermGlyph);
    pointer.warp(700, 400);
    const auto newShape = [&](const auto& m) {
        const auto* shape = std::get_if<protocol::CursorShape>(&m);
        return shape != nullptr && shape->shapeID != rootShape;
    };
    ASSERT_TRUE(waitForMessage(newShape)) << "no shape for the I-beam";
    protocol::CursorShape beam;
    for (const auto& shape : shapesIn(client->events())) {
        if (shape.shapeID != rootShape) {
            beam = shape;
            break;
        }
    }
    ASSERT_TRUE(beam.pngData.has_value()) << "the first sight of a shape carries its image";
    const auto beamSize = pngSize(*beam.pngData);
    ASSERT_TRUE(beamSize.has_value()) << "the image is not a PNG";
    EXPECT_EQ(beamSize->first, static_cast<std::uint32_t>(std::lround(beam.size.width * scale)));
    EXPECT_EQ(beamSize->second, static_cast<std::uint32_t>(std::lround(beam.size.height * scale)));
    EXPECT_GT(beamSize->first, 0u);

    // Back over the root and onto the I-beam again: both shapes are named again, neither re-sent.
    const auto shapeCountIs = [&](std::size_t count) {
        return client->waitUntil([&](const auto& events) { return shapesIn(events).size() >= count; }, step);
    };
    const auto shapesSoFar = shapesIn(client->events()).size();
    pointer.warp(40, 40);
    ASSERT_TRUE(shapeCountIs(shapesSoFar + 1)) << "no shape on coming back to the root";
    pointer.warp(700, 400);
    ASSERT_TRUE(shapeCountIs(shapesSoFar + 2)) << "no shape on coming back to the I-beam";

    std::map<std::uint32_t, int> images;
    const auto shapes = shapesIn(client->events());
    for (const auto& shape : shapes) {
        if (shape.pngData) {
            ++images[shape.shapeID];
        }
    }
    EXPECT_EQ(images, (std::map<std::uint32_t, int>{{rootShape, 1}, {beam.shapeID, 1}}));
    EXPECT_EQ(shapes.at(shapesSoFar).shapeID, rootShape);
    EXPECT_EQ(shapes.at(shapesSoFar + 1).shapeID, beam.shapeID);
}

} // namespace
} // namespace druvel::e2e
