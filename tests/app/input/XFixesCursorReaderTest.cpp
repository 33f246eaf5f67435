#include "app/input/XFixesCursorReader.h"

#include "app/input/MacCursorMonitor.h"
#include "tests/support/ManualExecutor.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <png.h>
#include <xcb/randr.h>
#include <xcb/xfixes.h>

namespace druvel::input {
namespace {

using hostcore::CursorUpdate;

constexpr std::uint16_t xcXterm = 152; // the I-beam of the cursor font

// A test client that puts up a window with the I-beam cursor and moves the pointer.
class CursorScene {
public:
    explicit CursorScene(const std::string& display) : connection(display) {
        xcb_connection_t* c = connection.get();
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_font_t font = xcb_generate_id(c);
        xcb_open_font(c, font, 6, "cursor");
        cursor = xcb_generate_id(c);
        xcb_create_glyph_cursor(c, cursor, font, font, xcXterm, xcXterm + 1, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF);
        xcb_close_font(c, font);
        window = xcb_generate_id(c);
        const std::uint32_t values[] = {1, cursor};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 100, 100, 200, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_CURSOR,
                          values);
        xcb_map_window(c, window);
        sync();
    }
    ~CursorScene() {
        xcb_destroy_window(connection.get(), window);
        xcb_free_cursor(connection.get(), cursor);
        xcb_flush(connection.get());
    }
    void warp(std::int16_t x, std::int16_t y) {
        xcb_warp_pointer(connection.get(), XCB_NONE, connection.root(), 0, 0, 0, 0, x, y);
        sync();
    }
    void sync() {
        XcbReply<xcb_get_input_focus_reply_t> r(
            xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()), nullptr));
    }
    XcbReply<xcb_xfixes_get_cursor_image_reply_t> image() {
        xcb_connection_t* c = connection.get();
        XcbReply<xcb_xfixes_query_version_reply_t> v(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
        return XcbReply<xcb_xfixes_get_cursor_image_reply_t>(
            xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    }
    std::optional<std::uint32_t> firstOutput() {
        xcb_connection_t* c = connection.get();
        XcbReply<xcb_randr_query_version_reply_t> v(
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        XcbReply<xcb_randr_get_monitors_reply_t> m(
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, connection.root(), 1), nullptr));
        if (!m) {
            return std::nullopt;
        }
        auto it = xcb_randr_get_monitors_monitors_iterator(m.get());
        if (it.rem == 0 || xcb_randr_monitor_info_outputs_length(it.data) < 1) {
            return std::nullopt;
        }
        return xcb_randr_monitor_info_outputs(it.data)[0];
    }

    XcbConnection connection;
    xcb_cursor_t cursor = 0;
    xcb_window_t window = 0;
};

std::pair<std::uint32_t, std::uint32_t> pngSize(const Bytes& data) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
        return {0, 0};
    }
    png_image_free(&image);
    return {image.width, image.height};
}

TEST(XFixesCursorReaderTest, ReadsThePointerTheDisplayAndTheCursorSerial) {
    DRUVEL_REQUIRE_XVFB(server);
    CursorScene scene(server->display());
    scene.warp(20, 30);
    XFixesCursorReader reader(server->display());
    EXPECT_EQ(reader.cursorLocation(), (protocol::DisplayPoint{20, 30}));
    const auto output = scene.firstOutput();
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(reader.displayBounds(protocol::DisplayID{*output}), (protocol::DisplayRect{{0, 0}, {1280, 800}}));
    EXPECT_EQ(reader.displayBounds(protocol::DisplayID{0xFFFFFF}), protocol::DisplayRect{});

    const auto before = reader.cursorSeed();
    scene.warp(150, 150); // over the I-beam window
    std::optional<std::int64_t> after;
    for (int i = 0; i < 500 && (after = reader.cursorSeed()) == before; ++i) {
        usleep(10'000);
    }
    EXPECT_NE(after, before);
    const auto snapshot = reader.cursorImage(2.0);
    const auto truth = scene.image();
    ASSERT_TRUE(snapshot && truth);
    EXPECT_EQ(snapshot->image.width, truth->width);
    EXPECT_EQ(snapshot->pointSize, (protocol::DisplaySize{truth->width / 2.0, truth->height / 2.0}));
    EXPECT_EQ(snapshot->hotspot, (protocol::DisplayPoint{truth->xhot / 2.0, truth->yhot / 2.0}));
    EXPECT_EQ(reader.cursorImage(0), std::nullopt);
}

TEST(XFixesCursorReaderTest, TheMonitorSendsTheIBeamAsPngOfTheServersSizeAndHotspot) {
    DRUVEL_REQUIRE_XVFB(server);
    CursorScene scene(server->display());
    scene.warp(150, 150);
    const auto output = scene.firstOutput();
    ASSERT_TRUE(output.has_value());

    testsupport::ManualExecutor executor;
    auto queue = executor.makeQueue("cursor.monitor");
    auto monitor = std::make_shared<MacCursorMonitor>(
        queue, std::make_shared<XFixesCursorReader>(server->display()), executor.clock(), false);
    protocol::DisplayInfo display;
    display.id = protocol::DisplayID{*output};
    display.size = {1280, 800};
    display.backingScale = 1;
    std::vector<CursorUpdate> updates;
    monitor->start(display, [] { return protocol::InputSequence{}; },
                   [&](const CursorUpdate& u) { updates.push_back(u); });
    queue->post([&] { monitor->tick(); });
    executor.runUntilIdle();

    const auto truth = scene.image();
    ASSERT_TRUE(truth);
    ASSERT_EQ(updates.size(), 3u);
    const auto& position = std::get<CursorUpdate::Position>(updates[1].value).position;
    EXPECT_EQ(position.location, (protocol::DisplayPoint{150, 150}));
    EXPECT_TRUE(position.isVisible);
    const auto& shape = std::get<CursorUpdate::Shape>(updates[2].value).shape;
    ASSERT_TRUE(shape.pngData.has_value());
    EXPECT_EQ(pngSize(*shape.pngData), (std::pair<std::uint32_t, std::uint32_t>{truth->width, truth->height}));
    EXPECT_EQ(shape.size, (protocol::DisplaySize{static_cast<double>(truth->width), static_cast<double>(truth->height)}));
    EXPECT_EQ(shape.hotspot, (protocol::DisplayPoint{static_cast<double>(truth->xhot), static_cast<double>(truth->yhot)}));
    monitor->stop();
    executor.runUntilIdle();
}

} // namespace
} // namespace druvel::input
