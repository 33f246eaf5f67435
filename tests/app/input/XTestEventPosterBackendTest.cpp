#include "app/input/XTestEventPosterBackend.h"

#include "app/input/CGEventInputInjector.h"
#include "app/input/KeyboardMapping.h"
#include "app/input/XkbLayoutNotifier.h"
#include "platform/AsioSerialQueue.h"
#include "tests/app/input/InputTestSupport.h"
#include "tests/app/input/X11Observer.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace druvel::input {
namespace {

using Kind = ObservedEvent::Kind;

SyntheticEvent mouse(SyntheticEventType type, double x, double y, std::uint32_t button = 0) {
    SyntheticEvent e;
    e.type = type;
    e.location = {x, y};
    e.mouseButton = button;
    return e;
}

SyntheticEvent keyboard(SyntheticEventType type, std::uint16_t code, std::uint64_t flags = 0x100) {
    SyntheticEvent e;
    e.type = type;
    e.keyCode = code;
    e.flags = flags;
    return e;
}

SyntheticEvent text(std::u16string s, bool down) {
    SyntheticEvent e = keyboard(down ? SyntheticEventType::keyDown : SyntheticEventType::keyUp, 0);
    e.unicodeString = std::move(s);
    return e;
}

SyntheticEvent wheel(std::int32_t vertical, std::int32_t horizontal = 0) {
    SyntheticEvent e;
    e.type = SyntheticEventType::scrollWheel;
    e.scrollUnit = ScrollEventUnit::pixel;
    e.wheelCount = 2;
    e.wheelDeltas = {vertical, horizontal, 0};
    return e;
}

class XTestEventPosterBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        DRUVEL_REQUIRE_XVFB(server);
        display = server->display();
        observer = std::make_unique<X11Observer>(display);
        backend = std::make_unique<XTestEventPosterBackend>(display);
        // Start from the middle of the screen so every event lands in the observer's window.
        backend->deliver(mouse(SyntheticEventType::mouseMoved, 640, 400));
    }
    void TearDown() override {
        backend.reset();
        observer.reset();
    }

    // "press a", "release Shift_L"-like text, keysyms in hex.
    std::vector<std::string> keys(std::size_t count) {
        std::vector<std::string> out;
        for (const auto& e : observer->collect(count)) {
            if (e.kind == Kind::keyPress || e.kind == Kind::keyRelease) {
                char buffer[32];
                std::snprintf(buffer, sizeof buffer, "%s %#x", e.kind == Kind::keyPress ? "+" : "-",
                              observer->keysym(e));
                out.emplace_back(buffer);
            }
        }
        return out;
    }

    std::string display;
    std::unique_ptr<X11Observer> observer;
    std::unique_ptr<XTestEventPosterBackend> backend;
};

TEST_F(XTestEventPosterBackendTest, MotionReadsBackAndButtonsArriveAsOneTwoThree) {
    backend->deliver(mouse(SyntheticEventType::mouseMoved, 100.7, 200));
    observer->sync();
    // Motion is applied in order with the buttons that follow; wait for those, then read the pointer.
    backend->deliver(mouse(SyntheticEventType::leftMouseDown, 100, 200));
    backend->deliver(mouse(SyntheticEventType::leftMouseUp, 100, 200));
    backend->deliver(mouse(SyntheticEventType::otherMouseDown, 100, 200, 2));
    backend->deliver(mouse(SyntheticEventType::otherMouseUp, 100, 200, 2));
    backend->deliver(mouse(SyntheticEventType::rightMouseDown, 100, 200, 1));
    backend->deliver(mouse(SyntheticEventType::rightMouseUp, 100, 200, 1));
    std::vector<std::pair<Kind, int>> seen;
    for (const auto& e : observer->collect(6)) {
        seen.emplace_back(e.kind, e.detail);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<Kind, int>>{{Kind::buttonPress, 1},
                                                        {Kind::buttonRelease, 1},
                                                        {Kind::buttonPress, 2},
                                                        {Kind::buttonRelease, 2},
                                                        {Kind::buttonPress, 3},
                                                        {Kind::buttonRelease, 3}}));
    EXPECT_EQ(observer->pointer(), (std::pair<int, int>{100, 200}));
    EXPECT_EQ(backend->currentPointerLocation(), (protocol::DisplayPoint{100, 200}));
}

TEST_F(XTestEventPosterBackendTest, ShiftIsHeldBeforeTheLetter) {
    const std::uint64_t shift = KeyboardMapping::shiftMask | 0x2 | 0x100;
    backend->deliver(keyboard(SyntheticEventType::flagsChanged, 0x38, shift));
    backend->deliver(keyboard(SyntheticEventType::keyDown, 0x00, shift));
    backend->deliver(keyboard(SyntheticEventType::keyUp, 0x00, shift));
    backend->deliver(keyboard(SyntheticEventType::flagsChanged, 0x38, 0x100));
    EXPECT_EQ(keys(4), (std::vector<std::string>{"+ 0xffe1", "+ 0x41", "- 0x41", "- 0xffe1"}));
}

TEST_F(XTestEventPosterBackendTest, NamedKeyCodesTypeTheirKeysyms) {
    struct Case {
        std::uint16_t mac;
        std::uint32_t keysym;
    };
    const std::vector<Case> cases{
        {0x24, 0xff0d}, // Return
        {0x30, 0xff09}, // Tab
        {0x31, 0x20},   // space
        {0x33, 0xff08}, // BackSpace
        {0x35, 0xff1b}, // Escape
        {0x75, 0xffff}, // forward delete
        {0x7B, 0xff51}, // Left
        {0x7E, 0xff52}, // Up
        {0x73, 0xff50}, // Home
        {0x7A, 0xffbe}, // F1
        {0x6F, 0xffc9}, // F12
        {0x12, 0x31},   // 1
        {0x32, 0x60},   // grave
        {0x2A, 0x5c},   // backslash
    };
    for (const auto& c : cases) {
        backend->deliver(keyboard(SyntheticEventType::keyDown, c.mac));
        backend->deliver(keyboard(SyntheticEventType::keyUp, c.mac));
    }
    const auto seen = keys(cases.size() * 2);
    ASSERT_EQ(seen.size(), cases.size() * 2);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "+ %#x", static_cast<unsigned>(cases[i].keysym));
        EXPECT_EQ(seen[i * 2], expected) << "Mac key " << cases[i].mac;
    }
}

TEST_F(XTestEventPosterBackendTest, CommandCArrivesAsControlC) {
    const std::uint64_t command = KeyboardMapping::commandMask | 0x8 | 0x100;
    backend->deliver(keyboard(SyntheticEventType::flagsChanged, 0x37, command));
    backend->deliver(keyboard(SyntheticEventType::keyDown, 0x08, command));
    backend->deliver(keyboard(SyntheticEventType::keyUp, 0x08, command));
    backend->deliver(keyboard(SyntheticEventType::flagsChanged, 0x37, 0x100));
    const auto events = observer->collect(4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(observer->keysym(events[0]), 0xffe3u); // Control_L
    EXPECT_EQ(observer->keysym(events[1]), 0x63u);   // c
    EXPECT_NE(events[1].state & XCB_MOD_MASK_CONTROL, 0);
    EXPECT_EQ(events[3].kind, Kind::keyRelease);
}

// The desktop's own modifiers, set only by system actions: Super can be posted for a binding's
// chord, whose key comes by keysym; no key of the client ever holds Super.
TEST_F(XTestEventPosterBackendTest, DesktopChordsHoldTheirOwnModifiersAndFindTheirKeyBySymbol) {
    namespace km = KeyboardMapping;
    const std::uint64_t super = km::desktopSuperMask | 0x100;
    SyntheticEvent d = keyboard(SyntheticEventType::keyDown, km::noKey, super);
    d.keysym = 0x64; // d
    backend->deliver(keyboard(SyntheticEventType::flagsChanged, km::noKey, super));
    backend->deliver(d);
    d.type = SyntheticEventType::keyUp;
    backend->deliver(d);
    backend->deliver(keyboard(SyntheticEventType::flagsChanged, km::noKey, 0x100));
    const auto chord = observer->collect(4);
    ASSERT_EQ(chord.size(), 4u);
    EXPECT_EQ(observer->keysym(chord[0]), 0xffebu); // Super_L
    EXPECT_EQ(observer->keysym(chord[1]), 0x64u);
    EXPECT_NE(chord[1].state & XCB_MOD_MASK_4, 0);
    EXPECT_EQ(chord[3].kind, Kind::keyRelease);

    // The switcher's Alt with Tab, then every family of the client: Control, Alt and Shift, never Super.
    SyntheticEvent tab = keyboard(SyntheticEventType::keyDown, km::noKey, km::desktopAltMask | 0x100);
    tab.keysym = 0xff09;
    backend->deliver(keyboard(SyntheticEventType::flagsChanged, 0x37, km::desktopAltMask | 0x100));
    backend->deliver(tab);
    const std::uint64_t all =
        km::commandMask | km::controlMask | km::alternateMask | km::shiftMask | 0x8 | 0x1 | 0x20 | 0x2 | 0x100;
    backend->deliver(keyboard(SyntheticEventType::flagsChanged, 0x37, all));
    backend->deliver(keyboard(SyntheticEventType::keyDown, 0x00, all));
    backend->deliver(keyboard(SyntheticEventType::keyUp, 0x00, all));
    tab.type = SyntheticEventType::keyUp;
    backend->deliver(tab);
    backend->deliver(keyboard(SyntheticEventType::flagsChanged, 0x37, 0x100));
    std::vector<std::uint32_t> pressed;
    std::uint16_t letterState = 0;
    for (const auto& e : observer->collect(5, 300)) {
        if (e.kind == Kind::keyPress) {
            pressed.push_back(observer->keysym(e));
            letterState = e.state;
        }
    }
    ASSERT_GE(pressed.size(), 2u);
    EXPECT_EQ(pressed[0], 0xffe9u); // Alt_L
    EXPECT_EQ(pressed[1], 0xff09u); // Tab, with Alt
    EXPECT_EQ(std::count(pressed.begin(), pressed.end(), 0xffebu), 0);
    EXPECT_EQ(letterState & XCB_MOD_MASK_4, 0);
    EXPECT_NE(letterState & XCB_MOD_MASK_CONTROL, 0);
}

TEST_F(XTestEventPosterBackendTest, UnicodeTextIsTypedWithItsReleasesDecodable) {
    // Held modifiers are released around the text and pressed again after it.
    const std::uint64_t control = KeyboardMapping::controlMask | 0x1 | 0x100;
    backend->deliver(keyboard(SyntheticEventType::flagsChanged, 0x3B, control));
    backend->deliver(text(u"a\u00e9\u4e2d\U0001F600", true));
    backend->deliver(text(u"a\u00e9\u4e2d\U0001F600", false));
    backend->deliver(keyboard(SyntheticEventType::flagsChanged, 0x3B, 0x100));
    EXPECT_EQ(keys(12), (std::vector<std::string>{"+ 0xffe3", "- 0xffe3", "+ 0x61", "- 0x61", "+ 0xe9", "- 0xe9",
                                                  "+ 0x1004e2d", "- 0x1004e2d", "+ 0x101f600", "- 0x101f600",
                                                  "+ 0xffe3", "- 0xffe3"}));
}

TEST_F(XTestEventPosterBackendTest, TextLongerThanOnePoolAlternatesThePools) {
    const auto& pools = backend->sparePools();
    ASSERT_GE(pools[0].size(), 2u);
    // One more distinct character than a pool holds: two chunks, one per pool, both still decodable.
    std::u16string s;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i <= pools[0].size(); ++i) {
        const char16_t ch = static_cast<char16_t>(0x3041 + i); // hiragana
        s.push_back(ch);
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%#x", 0x1000000u + ch);
        expected.push_back(std::string("+ ") + buffer);
        expected.push_back(std::string("- ") + buffer);
    }
    backend->deliver(text(s, true));
    EXPECT_EQ(keys(expected.size()), expected);
}

TEST_F(XTestEventPosterBackendTest, HundredPixelsScrollFiveNotchesUp) {
    backend->deliver(wheel(60));
    backend->deliver(wheel(40));
    backend->deliver(wheel(-30, 25)); // one notch down, one left; 10 px down and 5 px left carried
    backend->deliver(wheel(-10));
    std::vector<std::pair<Kind, int>> presses;
    for (const auto& e : observer->collect(16)) {
        if (e.kind == Kind::buttonPress) {
            presses.emplace_back(e.kind, e.detail);
        }
    }
    EXPECT_EQ(presses, (std::vector<std::pair<Kind, int>>{{Kind::buttonPress, 4},
                                                           {Kind::buttonPress, 4},
                                                           {Kind::buttonPress, 4},
                                                           {Kind::buttonPress, 4},
                                                           {Kind::buttonPress, 4},
                                                           {Kind::buttonPress, 5},
                                                           {Kind::buttonPress, 6},
                                                           {Kind::buttonPress, 5}}));
}

TEST_F(XTestEventPosterBackendTest, CapsLockFollowsTheFlagsAndKeypadKeysTypeDigits) {
    backend->deliver(keyboard(SyntheticEventType::flagsChanged, KeyboardMapping::capsLockKey,
                              KeyboardMapping::alphaShiftMask | 0x100));
    backend->deliver(keyboard(SyntheticEventType::keyDown, 0x00, KeyboardMapping::alphaShiftMask | 0x100));
    backend->deliver(keyboard(SyntheticEventType::keyUp, 0x00, KeyboardMapping::alphaShiftMask | 0x100));
    backend->deliver(keyboard(SyntheticEventType::flagsChanged, KeyboardMapping::capsLockKey, 0x100));
    backend->deliver(keyboard(SyntheticEventType::keyDown, 0x53)); // keypad 1
    backend->deliver(keyboard(SyntheticEventType::keyUp, 0x53));
    const auto events = observer->collect(10);
    std::vector<std::uint32_t> presses;
    std::vector<std::uint16_t> states;
    for (const auto& e : events) {
        if (e.kind == Kind::keyPress) {
            presses.push_back(observer->keysym(e));
            states.push_back(e.state);
        }
    }
    // Caps Lock on, a (with Lock in the state), Caps Lock off, NumLock on, keypad 1.
    ASSERT_EQ(presses.size(), 5u);
    EXPECT_EQ(presses[0], 0xffe5u);
    EXPECT_EQ(presses[1], 0x61u);
    EXPECT_NE(states[1] & XCB_MOD_MASK_LOCK, 0);
    EXPECT_EQ(presses[2], 0xffe5u);
    EXPECT_EQ(presses[3], 0xff7fu);
    // The keypad key with NumLock (Mod2) in its state: clients decode KP_1, not KP_End.
    EXPECT_EQ(presses[4], 0xff9cu);
    EXPECT_NE(states[4] & XCB_MOD_MASK_2, 0);
}

// The server goes away: the layout notifier, asleep on its connection, reports the broken connection
// by itself, the poster at its next post; each once.
TEST(InputConnectionLossTest, ConcurrentTheServerGoingAwayIsReportedOnceByEachConnection) {
    DRUVEL_REQUIRE_XVFB_PROGRAM();
    testsupport::XvfbServer doomed(640, 480);
    std::atomic<int> notifierReports{0};
    std::atomic<int> posterReports{0};
    XkbLayoutNotifier notifier(doomed.display(), [&] { ++notifierReports; });
    XTestEventPosterBackend poster(doomed.display(), [&] { ++posterReports; });
    poster.deliver(mouse(SyntheticEventType::mouseMoved, 10, 10));
    EXPECT_EQ(posterReports.load(), 0);

    doomed.kill();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (notifierReports.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(notifierReports.load(), 1);
    poster.deliver(mouse(SyntheticEventType::mouseMoved, 20, 20));
    poster.deliver(mouse(SyntheticEventType::leftMouseDown, 20, 20));
    EXPECT_EQ(posterReports.load(), 1);
    EXPECT_EQ(notifierReports.load(), 1);
}

} // namespace
} // namespace druvel::input
