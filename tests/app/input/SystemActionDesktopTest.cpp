// System actions on a real desktop: a private Xvfb with openbox (its default configuration: four
// desktops, W-d toggles the desktop, C-A-Left/Right move one desktop, A-Tab switches windows),
// driven by the engine over the XTest poster and the EWMH launcher.
#include "app/input/InputInjectionEngine.h"
#include "app/input/SymbolicHotKeyProviding.h"
#include "app/input/SystemActionLaunching.h"
#include "app/input/XTestEventPosterBackend.h"
#include "app/input/XcbConnection.h"
#include "tests/app/input/DesktopSettingsSupport.h"
#include "tests/app/input/InputTestSupport.h"
#include "tests/support/ProcessArguments.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

namespace druvel::input {
namespace {

using namespace testing;
using protocol::SystemAction;

bool onPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    return false;
}

// Openbox on a server of its own, with a home of its own so that only the system's configuration
// applies. Stopped by its process id.
class OpenboxDesktop {
public:
    OpenboxDesktop() : server_(1280, 800) {
        home_ = std::filesystem::temp_directory_path() / ("druvel-openbox-" + std::to_string(::getpid()) + "-" +
                                                          std::to_string(counter()++));
        std::filesystem::create_directories(home_);
        const auto env = testsupport::environmentWith({"DISPLAY=" + server_.display(), "HOME=" + home_.string(),
                                                       "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                                                       "XDG_CACHE_HOME=" + (home_ / "cache").string()});
        const std::vector<std::string> args{"openbox"};
        openbox_ = fork();
        if (openbox_ == 0) {
            const auto argv = testsupport::execArray(args);
            const auto envp = testsupport::execArray(env);
            execvpe("openbox", argv.data(), envp.data());
            _exit(127);
        }
        connection_ = std::make_unique<XcbConnection>(server_.display());
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c(), root(), XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c());
        // Openbox has finished starting once it manages a window (it sets the desktop properties
        // before it takes over the screen): probe windows are opened until one is managed.
        if (!eventually([&] { return cardinal("_NET_NUMBER_OF_DESKTOPS") == 4u; })) {
            return;
        }
        for (int attempt = 0; attempt < 20 && !ready_; ++attempt) {
            const xcb_window_t probe = openWindow("probe");
            const bool managed = eventually([&] { return clientCount() == 1; }, 500);
            xcb_destroy_window(c(), probe);
            xcb_flush(c());
            ready_ = managed && eventually([&] { return clientCount() == 0; });
        }
        currentDesktopChanges = 0;
        popupsShown = 0;
        keyPresses.clear();
    }
    ~OpenboxDesktop() {
        connection_.reset();
        if (openbox_ > 0) {
            ::kill(openbox_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 200 && waitpid(openbox_, &status, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (waitpid(openbox_, &status, WNOHANG) == 0) {
                ::kill(openbox_, SIGKILL);
                waitpid(openbox_, &status, 0);
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    bool ready() const { return ready_; }
    const std::string& display() const { return server_.display(); }
    xcb_connection_t* c() const { return connection_->get(); }
    xcb_window_t root() const { return connection_->root(); }

    xcb_atom_t atom(const char* name) {
        XcbReply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
            c(), xcb_intern_atom(c(), 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
        return r ? r->atom : XCB_NONE;
    }
    std::optional<std::uint32_t> property32(const char* name, xcb_atom_t type) {
        XcbReply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(c(), xcb_get_property(c(), 0, root(), atom(name), type, 0, 1), nullptr));
        if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4) {
            return std::nullopt;
        }
        return *static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    }
    std::optional<std::uint32_t> cardinal(const char* name) { return property32(name, XCB_ATOM_CARDINAL); }
    int clientCount() {
        XcbReply<xcb_get_property_reply_t> r(xcb_get_property_reply(
            c(), xcb_get_property(c(), 0, root(), atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 64), nullptr));
        return r ? xcb_get_property_value_length(r.get()) / 4 : -1;
    }
    std::optional<std::uint32_t> activeWindow() { return property32("_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW); }

    // Reads the server's events (counting changes of the current desktop, keeping key presses)
    // until `done` holds, for at most `limitMs`.
    bool eventually(const std::function<bool()>& done, int limitMs = 10'000) {
        pollfd p{xcb_get_file_descriptor(c()), POLLIN, 0};
        for (int waited = 0; waited < limitMs; waited += 10) {
            drain();
            if (done()) {
                drain(); // the events the server sent before its answer
                return true;
            }
            poll(&p, 1, 10);
        }
        drain();
        return done();
    }

    // A managed top-level window that records its key presses.
    xcb_window_t openWindow(const std::string& title) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c())).data;
        const xcb_window_t window = xcb_generate_id(c());
        const std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
        xcb_create_window(c(), XCB_COPY_FROM_PARENT, window, root(), 100, 100, 300, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
        xcb_change_property(c(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(title.size()), title.data());
        xcb_map_window(c(), window);
        xcb_flush(c());
        return window;
    }

    int currentDesktopChanges = 0;
    int popupsShown = 0; // override-redirect windows mapped (the window manager's switcher)
    std::vector<xcb_key_press_event_t> keyPresses;

private:
    void drain() {
        const xcb_atom_t current = atom("_NET_CURRENT_DESKTOP");
        while (xcb_generic_event_t* raw = xcb_poll_for_event(c())) {
            XcbReply<xcb_generic_event_t> e(raw);
            const std::uint8_t type = e->response_type & 0x7F;
            if (type == XCB_PROPERTY_NOTIFY &&
                reinterpret_cast<const xcb_property_notify_event_t*>(e.get())->atom == current) {
                ++currentDesktopChanges;
            } else if (type == XCB_MAP_NOTIFY &&
                       reinterpret_cast<const xcb_map_notify_event_t*>(e.get())->override_redirect != 0) {
                ++popupsShown;
            } else if (type == XCB_KEY_PRESS) {
                keyPresses.push_back(*reinterpret_cast<const xcb_key_press_event_t*>(e.get()));
            }
        }
    }
    static int& counter() {
        static int n = 0;
        return n;
    }

    testsupport::XvfbServer server_;
    std::filesystem::path home_;
    pid_t openbox_ = -1;
    std::unique_ptr<XcbConnection> connection_;
    bool ready_ = false;
};

class SystemActionDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "openbox"}) {
            DRUVEL_REQUIRE_OR_SKIP(onPath(program), program << " is not installed (scripts/setup-deps installs it)");
        }
        desktop = std::make_unique<OpenboxDesktop>();
        ASSERT_TRUE(desktop->ready()) << "openbox did not come up with four desktops";
    }

    // The engine as the host builds it, with the bindings and the launcher given.
    void makeEngine(std::shared_ptr<SymbolicHotKeyProviding> hotKeys,
                    std::shared_ptr<SystemActionLaunching> launcher = nullptr) {
        InputInjectionEngine::Dependencies deps;
        deps.poster = std::make_shared<HIDEventPoster>(std::make_shared<XTestEventPosterBackend>(desktop->display()));
        deps.displayBounds = [](protocol::DisplayID) -> std::optional<protocol::DisplayRect> {
            return protocol::DisplayRect{{0, 0}, {1280, 800}};
        };
        deps.now = [] { return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()); };
        deps.keyRepeat = std::make_shared<XServerKeyRepeatSettings>();
        deps.hotKeys = std::move(hotKeys);
        deps.launcher = launcher ? std::move(launcher) : std::make_shared<EwmhSystemActionLauncher>(desktop->display());
        deps.consoleLog = [this](const std::string& line) { console.push_back(line); };
        engine = std::make_shared<InputInjectionEngine>(std::move(deps));
    }

    void act(SystemAction action) { engine->apply(protocol::SystemActionEvent{InputSequence{next++}, action}); }
    bool desktopBecomes(std::uint32_t index) {
        return desktop->eventually([&] { return desktop->cardinal("_NET_CURRENT_DESKTOP") == index; });
    }

    std::unique_ptr<OpenboxDesktop> desktop;
    std::shared_ptr<InputInjectionEngine> engine;
    std::vector<std::string> console;
    std::uint32_t next = 1;
};

TEST_F(SystemActionDesktopTest, ShowDesktopTogglesTheWindowManagersShowingDesktop) {
    makeEngine(std::make_shared<FakeHotKeys>());
    act(SystemAction::showDesktop);
    EXPECT_TRUE(desktop->eventually([&] { return desktop->cardinal("_NET_SHOWING_DESKTOP") == 1u; }));
    act(SystemAction::showDesktop);
    EXPECT_TRUE(desktop->eventually([&] { return desktop->cardinal("_NET_SHOWING_DESKTOP") == 0u; }));
    EXPECT_TRUE(console.empty());
}

// Each step waits for the desktop it expects; a request at an edge would show as a change of its
// own (a wrap to the other end), so the changes are counted too.
TEST_F(SystemActionDesktopTest, SpacesMoveOneDesktopAndStopAtTheEdges) {
    makeEngine(std::make_shared<FakeHotKeys>());
    ASSERT_EQ(desktop->cardinal("_NET_CURRENT_DESKTOP"), 0u);
    act(SystemAction::previousSpace); // the first desktop: nothing
    act(SystemAction::nextSpace);
    ASSERT_TRUE(desktopBecomes(1));
    act(SystemAction::nextSpace);
    ASSERT_TRUE(desktopBecomes(2));
    act(SystemAction::nextSpace);
    ASSERT_TRUE(desktopBecomes(3));
    act(SystemAction::nextSpace); // the last desktop: nothing
    act(SystemAction::previousSpace);
    ASSERT_TRUE(desktopBecomes(2));
    EXPECT_EQ(desktop->currentDesktopChanges, 4);
    EXPECT_TRUE(console.empty());
}

TEST_F(SystemActionDesktopTest, TheSwitcherHoldsAltAcrossTabsAndTheNextKeyHasNoControl) {
    makeEngine(std::make_shared<FakeHotKeys>());
    const xcb_window_t first = desktop->openWindow("first");
    ASSERT_TRUE(desktop->eventually([&] { return desktop->activeWindow() == first; }));
    const xcb_window_t second = desktop->openWindow("second");
    ASSERT_TRUE(desktop->eventually([&] { return desktop->activeWindow() == second; }));
    const xcb_window_t third = desktop->openWindow("third");
    ASSERT_TRUE(desktop->eventually([&] { return desktop->activeWindow() == third; }));

    // Two tabs with Alt held go two windows back; Alt let go between them would come back to the
    // second window. A person waits for the switcher to show before tapping on: so does the test.
    act(SystemAction::appSwitcher);
    ASSERT_TRUE(desktop->eventually([&] { return desktop->popupsShown > 0; })) << "no switcher";
    act(SystemAction::appSwitcher);
    engine->apply(keyEvent(next++, 0x37, false)); // the client lets Command go
    EXPECT_TRUE(desktop->eventually([&] { return desktop->activeWindow() == first; }))
        << "active window " << desktop->activeWindow().value_or(0);

    engine->apply(keyEvent(next++, 0x0D, true)); // W
    engine->apply(keyEvent(next++, 0x0D, false));
    ASSERT_TRUE(desktop->eventually([&] {
        return std::any_of(desktop->keyPresses.begin(), desktop->keyPresses.end(),
                           [&](const xcb_key_press_event_t& e) { return e.event == first; });
    }));
    for (const auto& press : desktop->keyPresses) {
        EXPECT_EQ(press.state & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1), 0) << "key " << int(press.detail);
    }
}

TEST_F(SystemActionDesktopTest, TheUsersBindingIsPressedAsItsChord) {
    DRUVEL_REQUIRE_DESKTOP_SETTINGS();
    DesktopSettings settings(true, true, R"([org/gnome/desktop/wm/keybindings]
show-desktop=['<Super>d']
switch-to-workspace-right=['<Primary><Alt>Right']
)");
    ASSERT_TRUE(settings.compiled());
    // The window manager offers no request here: only the chord can reach the features.
    auto launcher = std::make_shared<testsupport::RecordingSystemActionLauncher>();
    makeEngine(std::make_shared<GSettingsHotKeys>(settings.source()), launcher);
    act(SystemAction::showDesktop);
    EXPECT_TRUE(desktop->eventually([&] { return desktop->cardinal("_NET_SHOWING_DESKTOP") == 1u; }));
    act(SystemAction::nextSpace);
    EXPECT_TRUE(desktopBecomes(1));
    EXPECT_TRUE(launcher->launches.empty());
    EXPECT_TRUE(console.empty());
}

} // namespace
} // namespace druvel::input
