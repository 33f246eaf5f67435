// Input operating the desktop through the whole host: keys the client types land in the focused GTK
// entry (with the shift the client holds), and clicks land at the place the client names, with the
// right button. The window reports what it receives on its standard output.

#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/DesktopEndToEndFixture.h"

#include <unistd.h>

#include <sstream>

namespace druvel::e2e {
namespace {

using protocol::KeyModifiers;
using testclient::TestClient;

// The window, and the client's input events numbered in order.
class InputWindow {
public:
    // Starts the window on `display`; skips (or fails under CI) when Python is missing.
    void start(const std::string& display) {
        DRUVEL_REQUIRE_OR_SKIP(access("/usr/bin/python3", X_OK) == 0, "missing /usr/bin/python3");
        window_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", std::string(DRUVEL_E2E_DIR) + "/gtk-input-window.py"},
            std::vector<std::string>{"DISPLAY=" + display});
        ASSERT_TRUE(window_->started());
        const auto ready = window_->readLine(60);
        ASSERT_TRUE(ready && ready->starts_with("ready ")) << "the GTK window did not come up";
        std::istringstream(ready->substr(6)) >> area.x >> area.y >> area.width >> area.height;
        ASSERT_GT(area.width, 0);
    }

    // The next line the window prints that starts with `prefix`, skipping others.
    std::optional<std::string> nextLine(const std::string& prefix) {
        while (const auto line = window_->readLine(60)) {
            if (line->starts_with(prefix)) {
                return line;
            }
        }
        return std::nullopt;
    }

    struct {
        int x = 0, y = 0, width = 0, height = 0;
    } area;

private:
    std::unique_ptr<ChildProcess> window_;
};

class PhoneInput {
public:
    PhoneInput(TestClient& client, protocol::DisplayID displayID) : client_(client), displayID_(displayID) {}

    void key(std::uint16_t code, bool isDown, KeyModifiers modifiers) {
        protocol::KeyEvent event;
        event.sequence = nextSequence();
        event.keyCode = protocol::MacKeyCode{code};
        event.isDown = isDown;
        event.modifiers = modifiers;
        event.clientTime = TestClient::now();
        client_.sendInput(protocol::InputEvent{event});
    }

    void button(protocol::MouseButton which, bool isDown, int x, int y) {
        protocol::PointerButton event;
        event.sequence = nextSequence();
        event.displayID = displayID_;
        event.location = protocol::DisplayPoint{double(x), double(y)};
        event.button = which;
        event.isDown = isDown;
        event.clickCount = 1;
        event.clientTime = TestClient::now();
        client_.sendInput(protocol::InputEvent{event});
    }

private:
    protocol::InputSequence nextSequence() { return protocol::InputSequence{++sequence_}; }

    TestClient& client_;
    protocol::DisplayID displayID_;
    std::uint32_t sequence_ = 0;
};

TEST_F(DesktopEndToEndTest, TypedKeysLandInTheFocusedEntry) {
    InputWindow window;
    ASSERT_NO_FATAL_FAILURE(window.start(display()));
    ASSERT_NO_FATAL_FAILURE(connectWith({}));
    PhoneInput phone(*client, helloAck().activeDisplay);
    struct Typed {
        std::uint16_t code;
        KeyModifiers modifiers;
        const char* text; // the entry's text afterwards
    };
    // Key codes of the phone's keyboard: 0x00 "a", 0x0B "b", 0x12 "1", 0x31 space.
    for (const Typed typed : {Typed{0x00, {}, "a"}, Typed{0x0B, KeyModifiers::shift, "aB"}, Typed{0x12, {}, "aB1"},
                              Typed{0x31, {}, "aB1 "}}) {
        SCOPED_TRACE(typed.text);
        phone.key(typed.code, true, typed.modifiers);
        phone.key(typed.code, false, typed.modifiers);
        EXPECT_EQ(window.nextLine("text "), std::string("text ") + typed.text);
    }
}

TEST_F(DesktopEndToEndTest, ClicksLandWhereTheClientSaysWithTheirButton) {
    InputWindow window;
    ASSERT_NO_FATAL_FAILURE(window.start(display()));
    ASSERT_NO_FATAL_FAILURE(connectWith({}));
    PhoneInput phone(*client, helloAck().activeDisplay);
    struct Click {
        protocol::MouseButton which;
        int x, y;
        int xButton;
    };
    const int x0 = window.area.x + 20;
    const int y0 = window.area.y + 20;
    for (const Click click : {Click{protocol::MouseButton::left, x0, y0, 1},
                              Click{protocol::MouseButton::right, x0 + 150, y0 + 90, 3},
                              Click{protocol::MouseButton::middle, x0 + 60, y0 + 140, 2}}) {
        SCOPED_TRACE(click.xButton);
        phone.button(click.which, true, click.x, click.y);
        phone.button(click.which, false, click.x, click.y);
        const std::string where = std::to_string(click.xButton) + " " + std::to_string(click.x) + " " + std::to_string(click.y);
        EXPECT_EQ(window.nextLine("press "), "press " + where);
        EXPECT_EQ(window.nextLine("release "), "release " + where);
    }
}

} // namespace
} // namespace druvel::e2e
