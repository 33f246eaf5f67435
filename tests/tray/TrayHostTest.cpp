// The built host program as a new user meets it: started on a desktop of its own (a private Xvfb,
// openbox as the window manager, trayer as the system tray) inside the private session bus and
// keyring of run-e2e-tests.sh, and operated only through what a person or an assistive
// technology has: the tray icon and windows on the screen (clicked through XTest), their texts
// (read through the accessibility bus), and the phone, played by the test client over loopback UDP.
//
// The cases run in order on one host, each going on from where the previous one left it:
//   1. the tray icon is embedded in the tray and drawn;
//   2. the user opens the pairing window from the tray menu, the phone enters the code shown, the
//      approval window stays above another window the user brings forward, and the user allows;
//   3. the phone connects, watches the screen and operates the desktop (pointer, keys, clipboard,
//      text focus);
//   4. the debug panel, opened from the tray menu, shows the connection;
//   5. SIGTERM stops the host: Goodbye to the phone, and exit status 0.
// Screen shots of the moments a person would look at go to the artefacts folder "tray".

#include "clipboard/ClipboardFeatures.h"
#include "clipboard/ClipboardSyncEngine.h"
#include "protocol/DruvelConstants.h"
#include "tests/client/TestClient.h"
#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/Xclip.h"
#include "tests/support/TestArtifacts.h"
#include "tests/support/XvfbServer.h"
#include "tests/tray/AccessibleTree.h"
#include "tests/tray/BackgroundProcess.h"
#include "tests/tray/X11Screen.h"

#include <QImage>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace druvel::traytest {
namespace {

using namespace std::chrono_literals;
using testclient::Clock;
using testclient::TestClient;

// Bounds of each wait: generous, as everything (the host too) runs in a sanitizer build on as few
// as two cores; a passing run waits for none of them.
constexpr auto step = 20s;
// The application name the host's windows have on the accessibility bus.
const std::string hostApplication = "druvel-host";
const std::string clientName = "托盤測試手機";
constexpr std::uint16_t hostPort = protocol::DruvelConstants::defaultPort;

// What the host's process leaves allocated for its whole life and LeakSanitizer would report at
// exit: libx265's blocks of every encoder it closed, libdbus's and GLib's connection state of the
// accessibility bus, fontconfig's caches behind Qt. None grows with use.
constexpr const char* hostLeakSuppressions =
    "leak:libx265.so\n"
    "leak:libdbus-1.so\n"
    "leak:libglib-2.0.so\n"
    "leak:libfontconfig.so\n";

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Whether a UDP port on every address can be bound now (no other host holds it).
bool udpPortFree(std::uint16_t port) {
    const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    const bool free = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return free;
}

// Polls `condition` every 50 ms until it holds or `limit` passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = step) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
}

std::string tail(const std::string& text, std::size_t bytes = 6000) {
    return text.size() <= bytes ? text : "…" + text.substr(text.size() - bytes);
}

class TrayHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* keyring = std::getenv("DRUVEL_E2E_KEYRING");
        if (keyring == nullptr || std::string(keyring) != "1") {
            skipReason_ = "no private keyring: run through tests/e2e/run-e2e-tests.sh (ctest: e2e_tray)";
            return;
        }
        for (const char* program : {"Xvfb", "openbox", "trayer"}) {
            if (!onPath(program)) {
                skipReason_ = std::string(program) + " is not installed (scripts/setup-deps installs it)";
                return;
            }
        }
        if (access(DRUVEL_HOST_PROGRAM, X_OK) != 0) {
            skipReason_ = "the host program is not built: " DRUVEL_HOST_PROGRAM;
            return;
        }
        artifacts_ = testsupport::testArtifactsDirectory("tray");
        try {
            start();
        } catch (const std::exception& error) {
            setupError_ = error.what();
        }
    }

    static void TearDownTestSuite() {
        client_.reset();
        if (host_) {
            host_->stop(10s);
        }
        host_.reset();
        screen_.reset();
        tray_.reset();
        windowManager_.reset();
        server_.reset();
        paired_.reset();
        identity_.reset();
    }

    void SetUp() override {
        if (!skipReason_.empty()) {
            if (testsupport::XvfbServer::mustRun()) {
                FAIL() << skipReason_;
            }
            GTEST_SKIP() << skipReason_;
        }
        ASSERT_TRUE(setupError_.empty()) << setupError_ << hostLog();
    }

    void TearDown() override {
        if (HasFailure() && host_) {
            std::cerr << "druvel-host's output so far:" << hostLog() << "\naccessible elements of the host:\n"
                      << AccessibleTree::dump(hostApplication) << std::endl;
        }
    }

    // Xvfb, then the window manager, then the tray, then the host, each once the one before it is
    // ready: the host looks for a tray only when it starts.
    static void start() {
        server_ = std::make_unique<testsupport::XvfbServer>(1280, 800);
        const std::string display = server_->display();
        screen_ = std::make_unique<X11Screen>(display);
        const std::vector<std::string> onDisplay{"DISPLAY=" + display};

        windowManager_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{"openbox"}, onDisplay,
                                                             artifacts_ / "openbox.log");
        if (!eventually([] { return !screen_->listProperty(screen_->root(), "_NET_SUPPORTING_WM_CHECK").empty(); })) {
            throw std::runtime_error("openbox did not come up: " + windowManager_->log());
        }
        tray_ = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                                     "120", "--height", "32", "--SetDockType", "true", "--transparent", "false"},
            onDisplay, artifacts_ / "trayer.log");
        if (!eventually([] { return screen_->selectionOwner("_NET_SYSTEM_TRAY_S0") != XCB_NONE; })) {
            throw std::runtime_error("trayer did not take the tray selection: " + tray_->log());
        }

        if (!udpPortFree(hostPort)) {
            throw std::runtime_error("UDP port " + std::to_string(hostPort) +
                                     " is taken: another host runs on this machine");
        }
        const auto suppressions = artifacts_ / "druvel-host.lsan";
        std::ofstream(suppressions) << hostLeakSuppressions;
        const auto log = artifacts_ / "druvel-host.log";
        std::filesystem::remove(log);
        // The host must not believe it runs under a test harness, nor take another Qt platform.
        ::unsetenv("DRUVEL_TEST_HARNESS");
        ::unsetenv("QT_QPA_PLATFORM");
        host_ = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{DRUVEL_HOST_PROGRAM},
            std::vector<std::string>{"DISPLAY=" + display, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_ACCESSIBILITY=1",
                                     "LSAN_OPTIONS=suppressions=" + suppressions.string() + ":print_suppressions=0"},
            log);
        if (!host_->started()) {
            throw std::runtime_error("the host program could not be run");
        }
        if (const auto reason = AccessibleTree::connect()) {
            throw std::runtime_error(*reason);
        }
        // Listening: the line of the event log the host writes to standard error.
        const std::string listening = "開始在 UDP " + std::to_string(hostPort) + " 監聽";
        if (!eventually([&] { return host_->log().find(listening) != std::string::npos || !host_->running(); })) {
            throw std::runtime_error("the host does not listen");
        }
        if (!host_->running()) {
            throw std::runtime_error("the host ended at start: " + describeWaitStatus(*host_->waitStatus()));
        }
    }

    static std::string hostLog() { return host_ ? "\n" + tail(host_->log()) : std::string(); }

    static void saveScreen(const std::string& name) {
        const QImage image = screen_->grabScreen();
        EXPECT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(QString::fromStdString((artifacts_ / name).string()), "PNG")) << name;
    }

    // The tray icon: the host's window embedded in trayer's panel.
    static std::optional<xcb_window_t> trayIcon() {
        for (const xcb_window_t panel : screen_->find(screen_->root(), [](xcb_window_t window) {
                 return screen_->textProperty(window, "WM_CLASS") == "panel trayer";
             })) {
            const auto icons = screen_->find(panel, [panel](xcb_window_t window) {
                return window != panel && screen_->textProperty(window, "WM_CLASS").value_or("").starts_with(hostApplication);
            });
            if (!icons.empty()) {
                return icons.front();
            }
        }
        return std::nullopt;
    }

    // The host's top-level window of a kind, by its window role ("druvel.approval").
    static std::optional<xcb_window_t> hostWindow(const std::string& role) {
        for (const xcb_window_t window : screen_->stacking()) {
            if (screen_->textProperty(window, "WM_WINDOW_ROLE") == role) {
                return window;
            }
        }
        return std::nullopt;
    }

    static std::optional<AccessibleNode> element(const std::string& role, const std::string& name,
                                                 std::chrono::milliseconds limit = step) {
        return AccessibleTree::waitFor(
            hostApplication, [&](const AccessibleNode& node) { return node.role == role && node.name == name; }, limit);
    }

    // Clicks the middle of an element as the user would, with the mouse.
    static void click(const AccessibleNode& node) { screen_->click(node.extents.centerX(), node.extents.centerY()); }

    // Opens the tray's menu with a click on the icon and picks the row titled `row`.
    static void chooseFromTrayMenu(const std::string& row) {
        const auto icon = trayIcon();
        ASSERT_TRUE(icon) << "no tray icon";
        const auto at = screen_->rectOnScreen(*icon);
        ASSERT_TRUE(at);
        screen_->click(at->centerX(), at->centerY());
        const auto item = element("push button", row);
        ASSERT_TRUE(item) << "the tray menu shows no row \"" << row << "\"";
        click(*item);
    }

    static std::unique_ptr<testsupport::XvfbServer> server_;
    static std::unique_ptr<X11Screen> screen_;
    static std::unique_ptr<BackgroundProcess> windowManager_;
    static std::unique_ptr<BackgroundProcess> tray_;
    static std::unique_ptr<BackgroundProcess> host_;
    static std::unique_ptr<TestClient> client_;
    static inline std::filesystem::path artifacts_;
    static inline std::string skipReason_;
    static inline std::string setupError_;
    static inline std::optional<security::StaticKeyPair> identity_;
    static inline std::optional<security::PairedPeer> paired_;
};

std::unique_ptr<testsupport::XvfbServer> TrayHostTest::server_;
std::unique_ptr<X11Screen> TrayHostTest::screen_;
std::unique_ptr<BackgroundProcess> TrayHostTest::windowManager_;
std::unique_ptr<BackgroundProcess> TrayHostTest::tray_;
std::unique_ptr<BackgroundProcess> TrayHostTest::host_;
std::unique_ptr<TestClient> TrayHostTest::client_;

TEST_F(TrayHostTest, TheIconIsEmbeddedInTheTrayAndDrawn) {
    std::optional<xcb_window_t> icon;
    ASSERT_TRUE(eventually([&] { return (icon = trayIcon()).has_value() && screen_->isViewable(*icon); }))
        << "no window of the host was embedded in trayer's panel";
    const auto area = screen_->rectOnScreen(*icon);
    ASSERT_TRUE(area);
    EXPECT_GE(area->width, 16);
    EXPECT_GE(area->height, 16);
    // Drawn: the icon's area is not one flat colour (polled, as the first paint may come later).
    QImage picture;
    std::set<QRgb> colours;
    eventually([&] {
        picture = screen_->grab(*area);
        colours.clear();
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                colours.insert(picture.pixel(x, y) & 0xffffffu);
            }
        }
        return colours.size() > 1;
    });
    ASSERT_FALSE(picture.isNull());
    EXPECT_GT(colours.size(), 1u) << "the icon's area " << describe(*area) << " is one flat colour";
    // The tray with its surroundings, as a person sees it at the top right of the screen.
    const ScreenRect around{area->x - 40, area->y, area->width + 80, area->height + 8};
    EXPECT_TRUE(screen_->grab(around).save(QString::fromStdString((artifacts_ / "tray.png").string()), "PNG"));
}

} // namespace
} // namespace druvel::traytest
