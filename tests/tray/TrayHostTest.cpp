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
#include "tests/tray/HostProgramSupport.h"
#include "tests/tray/X11Screen.h"

#include <QImage>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <thread>

namespace druvel::traytest {
namespace {

using namespace std::chrono_literals;
using testclient::Clock;
using testclient::TestClient;

// Bounds of each wait: generous, as everything (the host too) runs in a sanitizer build on as few
// as two cores; a passing run waits for none of them.
constexpr auto step = 20s;
// The tray menu and the debug panel set the connection's figures in place, several times a second
// while the phone watches, and each change is announced on the accessibility bus: a lookup there
// may need many walks of the tree before one sees it whole.
constexpr auto redrawnStep = 30s;
// The application name the host's windows have on the accessibility bus.
const std::string hostApplication = "druvel-host";
const std::string clientName = "托盤測試手機";
constexpr std::uint16_t hostPort = protocol::DruvelConstants::defaultPort;

// Finds the windows shown while it lives (the tray's menu) for the lookups of the accessible tree.
struct WindowWatch {
    WindowWatch() { AccessibleTree::watchForWindows(true); }
    ~WindowWatch() { AccessibleTree::watchForWindows(false); }
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;
};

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
        DRUVEL_REQUIRE_OR_SKIP(skipReason_.empty(), skipReason_);
        ASSERT_TRUE(setupError_.empty()) << setupError_ << hostLog();
    }

    void TearDown() override {
        if (HasFailure() && host_) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            saveScreen(std::string("failed-") + test->name() + ".png");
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
                                     " is taken: another host runs on this machine (run-tray-tests.sh runs the test"
                                     " in a network namespace of its own where it can)");
        }
        const auto suppressions = artifacts_ / "druvel-host.lsan";
        std::ofstream(suppressions) << hostLeakSuppressions;
        const auto log = artifacts_ / "druvel-host.log";
        std::filesystem::remove(log);
        // The host must not believe it runs under a test harness, nor take another Qt platform.
        ::unsetenv("DRUVEL_TEST_HARNESS");
        ::unsetenv("QT_QPA_PLATFORM");
        host_ = std::make_unique<BackgroundProcess>(
            // Verbose: the components' info lines, the event lines among them, go to its log too.
            std::vector<std::string>{DRUVEL_HOST_PROGRAM, "--verbose"},
            std::vector<std::string>{"DISPLAY=" + display, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_ACCESSIBILITY=1",
                                     "LSAN_OPTIONS=suppressions=" + suppressions.string() + ":print_suppressions=0",
                                     "ASAN_OPTIONS=" + hostSanitizerOptions()},
            log);
        if (!host_->started()) {
            throw std::runtime_error("the host program could not be run");
        }
        if (const auto reason = AccessibleTree::connect()) {
            throw std::runtime_error(*reason);
        }
        // Listening: the line of the event log the verbose host writes to standard error.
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
            hostApplication, role, [&](const std::string& named) { return named == name; },
            [](const AccessibleNode&) { return true; }, limit);
    }

    // Clicks the middle of an element as the user would, with the mouse.
    static void click(const AccessibleNode& node) { screen_->click(node.extents.centerX(), node.extents.centerY()); }

    // Opens the tray's menu with a click on the icon and picks the row titled `row`, which opens the
    // host's window of the role `opens`.
    //
    // Should a click be lost on a busy desktop (the menu stays open, or closes without acting), the
    // user clicks again, as a person would.
    static void chooseFromTrayMenu(const std::string& row, const std::string& opens) {
        const auto icon = trayIcon();
        ASSERT_TRUE(icon) << "no tray icon";
        const auto at = screen_->rectOnScreen(*icon);
        ASSERT_TRUE(at);
        // The menu is found through the event of its showing, and looked into while it is open.
        const WindowWatch watch;
        for (int attempt = 1;; ++attempt) {
            if (!trayMenuOpen()) {
                if (attempt > 1) {
                    AccessibleTree::watchForWindows(true); // for its showing anew
                }
                screen_->click(at->centerX(), at->centerY());
            }
            const auto item = element("push button", row, redrawnStep);
            ASSERT_TRUE(item) << "the tray menu shows no row \"" << row << "\"";
            EXPECT_TRUE(trayMenuOpen()) << "the tray menu is not on the screen as a popup";
            click(*item);
            if (eventually([&] { return hostWindow(opens).has_value() || !trayMenuOpen(); }, 5s) &&
                eventually([&] { return hostWindow(opens).has_value(); }, 5s)) {
                return;
            }
            ASSERT_LT(attempt, 3) << "the row \"" << row << "\" does not open its window";
            std::cerr << "the click on \"" << row << "\" was lost; clicking again" << std::endl;
        }
    }

    // Whether the tray's menu is on the screen: a popup of the host, placed by the host itself.
    static bool trayMenuOpen() {
        for (const xcb_window_t window : screen_->children(screen_->root())) {
            if (screen_->isOverrideRedirect(window) && screen_->isViewable(window) &&
                screen_->textProperty(window, "WM_CLASS").value_or("").starts_with(hostApplication)) {
                return true;
            }
        }
        return false;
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

TEST_F(TrayHostTest, PairingFromTheTrayMenuAllowedInTheApprovalWindowAboveOtherWindows) {
    // The first launch shows the permission window; the user closes it.
    if (const auto done = element("push button", "完成", 5s)) {
        click(*done);
        ASSERT_TRUE(eventually([] { return !hostWindow("druvel.permissions"); })) << "the permission window stays";
    }

    ASSERT_NO_FATAL_FAILURE(chooseFromTrayMenu("配對新裝置…", "druvel.pairing"));
    // The code as a screen reader speaks it: "配對碼 1 2 3 4 5 6".
    static const std::regex spokenCode("配對碼 ([0-9]) ([0-9]) ([0-9]) ([0-9]) ([0-9]) ([0-9])");
    const auto codeLabel = AccessibleTree::waitFor(
        hostApplication, "label", [](const std::string& name) { return std::regex_match(name, spokenCode); },
        [](const AccessibleNode&) { return true; }, step);
    ASSERT_TRUE(codeLabel) << "the pairing window shows no code";
    std::smatch digits;
    ASSERT_TRUE(std::regex_match(codeLabel->name, digits, spokenCode));
    std::uint32_t code = 0;
    for (std::size_t i = 1; i <= 6; ++i) {
        code = code * 10 + static_cast<std::uint32_t>(digits[i].str()[0] - '0');
    }
    ASSERT_TRUE(hostWindow("druvel.pairing")) << "no pairing window among the managed windows";
    saveScreen("pairing.png");

    // The phone enters the code; the host asks the user.
    identity_ = security::StaticKeyPair::generate();
    TestClient::Options options;
    options.clientName = clientName;
    auto pairing = std::make_unique<TestClient>(*identity_, options);
    auto result = std::async(std::launch::async, [&] {
        return pairing->pair(protocol::HostEndpoint::hostPort("127.0.0.1", hostPort), security::PairingCode(code), step);
    });
    const auto allow = element("push button", "允許");
    ASSERT_TRUE(allow) << "no approval window";
    std::optional<xcb_window_t> approval;
    ASSERT_TRUE(eventually([&] { return (approval = hostWindow("druvel.approval")).has_value(); }))
        << "the approval window is not among the managed windows";
    EXPECT_TRUE(eventually([&] { return screen_->hasState(*approval, "_NET_WM_STATE_ABOVE"); }))
        << "the approval window is not kept above";

    // Another application's window comes forward over the approval window's place; the approval
    // window stays above it.
    const auto approvalRect = screen_->rectOnScreen(*approval);
    ASSERT_TRUE(approvalRect);
    const xcb_window_t other = screen_->createWindow(
        "另一個視窗", {approvalRect->x - 40, approvalRect->y - 40, approvalRect->width + 80, approvalRect->height + 80});
    ASSERT_TRUE(eventually([&] {
        const auto order = screen_->stacking();
        return std::find(order.begin(), order.end(), other) != order.end();
    })) << "openbox did not manage the test's window";
    const auto otherRect = screen_->rectOnScreen(other);
    ASSERT_TRUE(otherRect);
    EXPECT_TRUE(otherRect->x < approvalRect->x + approvalRect->width && approvalRect->x < otherRect->x + otherRect->width &&
                otherRect->y < approvalRect->y + approvalRect->height &&
                approvalRect->y < otherRect->y + otherRect->height)
        << "the test's window " << describe(*otherRect) << " does not cover the approval window "
        << describe(*approvalRect);
    screen_->activate(other);
    const auto below = [&] {
        const auto order = screen_->stacking();
        const auto at = [&](xcb_window_t window) { return std::find(order.begin(), order.end(), window) - order.begin(); };
        return at(other) < static_cast<std::ptrdiff_t>(order.size()) && at(other) < at(*approval);
    };
    // The window manager takes a moment to act on the activation; the order must then hold.
    EXPECT_TRUE(eventually([&] {
        const auto active = screen_->listProperty(screen_->root(), "_NET_ACTIVE_WINDOW");
        return !active.empty() && active.front() == other;
    }, 5s)) << "openbox did not activate the test's window";
    EXPECT_TRUE(below()) << "the test's window went above the approval window";
    saveScreen("approval.png");

    // The user allows; the phone's pairing completes.
    const auto allowNow = element("push button", "允許");
    ASSERT_TRUE(allowNow);
    click(*allowNow);
    ASSERT_EQ(result.wait_for(step), std::future_status::ready) << "pairing did not complete";
    ASSERT_NO_THROW(paired_ = result.get());
    EXPECT_FALSE(paired_->name.empty());
    screen_->destroyWindow(other);

    // The pairing window tells of the success, and closes by itself shortly after.
    const std::string succeeded = "已配對「" + clientName + "」";
    EXPECT_TRUE(AccessibleTree::waitFor(
        hostApplication, "label", [&](const std::string& name) { return name == succeeded; },
        [](const AccessibleNode&) { return true; },
        step))
        << "the pairing window does not show \"" << succeeded << "\"";
    EXPECT_TRUE(eventually([] { return !hostWindow("druvel.pairing"); })) << "the pairing window stays open";
    EXPECT_FALSE(hostWindow("druvel.approval")) << "the approval window stays open";

    // The phone leaves the pairing session, as after pairing; it comes back with its key.
    pairing->sendGoodbye(protocol::GoodbyeReason::normal);
    EXPECT_TRUE(pairing->waitUntil([](const auto& events) { return testclient::closeReasonIn(events).has_value(); },
                                   step));
}


// The phone's clipboard: a client-role sync engine fed with the host's clipboard messages from the
// client's log, whose writes are kept as the phone's pasteboard.
class PhoneClipboard {
public:
    explicit PhoneClipboard(TestClient& client)
        : client_(client),
          engine_(clipboard::ClipboardSyncRole::client, clipboard::ClipboardFeatures::supported, {}) {}

    // Feeds what arrived since the last call and lets time pass.
    void pump() {
        const auto events = client_.events();
        for (; seen_ < events.size(); ++seen_) {
            const auto* message = std::get_if<protocol::SessionMessage>(&events[seen_].value);
            if (message != nullptr && (std::holds_alternative<protocol::ClipboardOffer>(*message) ||
                                       std::holds_alternative<protocol::ClipboardRequest>(*message) ||
                                       std::holds_alternative<protocol::ClipboardChunk>(*message))) {
                carryOut(engine_.handle(*message, 0, seconds()));
            }
        }
        carryOut(engine_.tick(0, seconds()));
    }

    // The person copies text on the phone.
    void copy(const std::string& text) {
        carryOut(engine_.offer(clipboard::ClipboardContent::fromText(text),
                               clipboard::ClipboardOfferOrigin::userInitiated(false), 0));
    }

    std::optional<clipboard::ClipboardContent> written;

private:
    static double seconds() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

    void carryOut(const clipboard::ClipboardSyncEngine::Actions& actions) {
        for (const auto& action : actions) {
            if (const auto* send = std::get_if<clipboard::ClipboardSyncAction::Send>(&action.value)) {
                client_.send(send->message);
            } else if (const auto* write = std::get_if<clipboard::ClipboardSyncAction::Write>(&action.value)) {
                written = write->content;
                carryOut(engine_.didWrite(write->content, write->offerID, write->pasteOnReceipt, ++changeCount_));
            }
        }
    }

    TestClient& client_;
    clipboard::ClipboardSyncEngine engine_;
    std::size_t seen_ = 0;
    std::int64_t changeCount_ = 0;
};

TEST_F(TrayHostTest, ThePairedPhoneWatchesTheScreenAndOperatesTheDesktop) {
    ASSERT_TRUE(paired_) << "needs the pairing case before it";
    TestClient::Options options;
    options.clientName = clientName;
    options.features = protocol::FeatureFlags::textInputFocus | clipboard::ClipboardFeatures::supported;
    options.keepPictures = false;
    // Only the first picture is looked at. Decoding every frame of the moving desktop on a loaded
    // machine put the phone so far behind that the focus reports, the clipboard and at last the
    // host's Goodbye were recorded only after the waits for them had ended.
    options.decodeEveryFrame = false;
    client_ = std::make_unique<TestClient>(*identity_, options);
    ASSERT_NO_THROW(client_->connect(protocol::HostEndpoint::hostPort("127.0.0.1", hostPort), paired_->publicKey));
    client_->sendHello();
    ASSERT_TRUE(client_->waitUntil(
        [](const auto& events) { return !testclient::messagesIn<protocol::HelloAck>(events).empty(); }, step))
        << "no HelloAck";
    const auto ack = testclient::messagesIn<protocol::HelloAck>(client_->events()).front();
    EXPECT_EQ(ack.hostName, paired_->name);
    ASSERT_EQ(ack.displays.size(), 1u);
    EXPECT_TRUE(ack.features.contains(protocol::FeatureFlags::textInputFocus));

    // The screen arrives as video the phone can decode.
    ASSERT_TRUE(client_->waitUntil([](const auto& events) { return !testclient::framesIn(events).empty(); }, step))
        << "no video";
    const auto first = testclient::framesIn(client_->events()).front();
    EXPECT_TRUE(first.isKeyframe());
    EXPECT_EQ(first.decodeError, "");
    const auto picture = client_->latestPicture();
    ASSERT_NE(picture, nullptr) << "no frame could be decoded";
    EXPECT_EQ(picture->width, screen_->width());
    EXPECT_EQ(picture->height, screen_->height());

    // A pointer motion moves the X pointer.
    std::uint32_t sequence = 0;
    protocol::PointerMotion motion;
    motion.sequence = protocol::InputSequence{++sequence};
    motion.displayID = ack.activeDisplay;
    motion.location = protocol::DisplayPoint{321, 234};
    motion.clientTime = TestClient::now();
    client_->sendInput(protocol::InputEvent{motion});
    EXPECT_TRUE(eventually([] { return screen_->pointer() == std::pair{321, 234}; }))
        << "the pointer is at " << screen_->pointer().first << "," << screen_->pointer().second;

    // The user moves the keyboard focus between the fields of a window: the phone is told the kind
    // of each focused field.
    if (access("/usr/bin/python3", X_OK) != 0) {
        FAIL() << "missing /usr/bin/python3 (for the GTK windows)";
    }
    {
        e2e::ChildProcess fields({"/usr/bin/python3", std::string(DRUVEL_TEST_DATA_DIR) + "/gtk-text-fields.py"},
                                 {"DISPLAY=" + server_->display(), "NO_AT_BRIDGE=0", "GTK_A11Y=atspi"});
        ASSERT_TRUE(fields.started());
        ASSERT_EQ(fields.readLine(static_cast<int>(step.count())), "ready") << "the GTK window did not come up";
        for (const auto& focused : {std::pair{"password", protocol::TextInputKind::secure},
                                    std::pair{"entry", protocol::TextInputKind::singleLine}}) {
            const std::string field = focused.first;
            const protocol::TextInputKind kind = focused.second;
            SCOPED_TRACE(field);
            const std::size_t before = testclient::messagesIn<protocol::TextInputFocus>(client_->events()).size();
            ASSERT_EQ(fields.ask(std::string("focus ") + field), "ok");
            EXPECT_TRUE(client_->waitUntil(
                [&](const auto& events) {
                    const auto reports = testclient::messagesIn<protocol::TextInputFocus>(events);
                    return reports.size() > before && reports.back().kind == kind;
                },
                step))
                << "no report of the focused field";
        }
    }

    // Keys the phone sends are typed into the focused entry of another window.
    e2e::ChildProcess window({"/usr/bin/python3", std::string(DRUVEL_E2E_DIR) + "/gtk-input-window.py"},
                             {"DISPLAY=" + server_->display()});
    ASSERT_TRUE(window.started());
    const auto ready = window.readLine(static_cast<int>(step.count()));
    ASSERT_TRUE(ready && ready->starts_with("ready ")) << "the GTK window did not come up";
    const auto key = [&](std::uint16_t code, bool isDown, protocol::KeyModifiers modifiers) {
        protocol::KeyEvent event;
        event.sequence = protocol::InputSequence{++sequence};
        event.keyCode = protocol::MacKeyCode{code};
        event.isDown = isDown;
        event.modifiers = modifiers;
        event.clientTime = TestClient::now();
        client_->sendInput(protocol::InputEvent{event});
    };
    // The phone's key codes 0x00 "a" and 0x0B "b", the second with shift held.
    for (const auto& [code, modifiers] : {std::pair{std::uint16_t{0x00}, protocol::KeyModifiers{}},
                                          std::pair{std::uint16_t{0x0B}, protocol::KeyModifiers::shift}}) {
        key(code, true, modifiers);
        key(code, false, modifiers);
    }
    std::optional<std::string> typed;
    while ((typed = window.readLine(static_cast<int>(step.count()))) && *typed != "text aB") {
    }
    EXPECT_EQ(typed, "text aB") << "the keys did not reach the entry";

    // The clipboard both ways: text copied on the desktop reaches the phone, and text copied on
    // the phone can be pasted on the desktop.
    ASSERT_TRUE(e2e::Xclip::available()) << "xclip is required";
    PhoneClipboard phone(*client_);
    const std::string fromDesktop = "桌面上複製的文字";
    e2e::Xclip copied = e2e::Xclip::copy(server_->display(), fromDesktop);
    ASSERT_TRUE(copied.started());
    EXPECT_TRUE(eventually([&] {
        phone.pump();
        return phone.written && phone.written->text() == fromDesktop;
    })) << "the desktop's text never reached the phone";
    const std::string fromPhone = "手機上複製的文字";
    phone.copy(fromPhone);
    std::optional<std::string> pasted;
    EXPECT_TRUE(eventually([&] {
        phone.pump();
        return (pasted = e2e::Xclip::paste(server_->display())) == fromPhone;
    })) << "the desktop pastes " << pasted.value_or("nothing");
}

TEST_F(TrayHostTest, TheDebugPanelFromTheTrayMenuShowsTheConnection) {
    ASSERT_TRUE(client_) << "needs the connected phone of the case before it";
    ASSERT_NO_FATAL_FAILURE(chooseFromTrayMenu("偵錯面板…", "druvel.debug"));
    // The connection section names the phone ("托盤測試手機 · iPhone15,2 · 17.5"), the host
    // section the listener's port: each value's accessible name is its row's label. The panel
    // redraws as the connection's figures change, so each value counts once seen, in any walk.
    std::optional<std::string> phone;
    std::optional<std::string> listener;
    const std::string port = "UDP " + std::to_string(hostPort);
    AccessibleTree::waitFor(
        hostApplication, "label", [](const std::string& name) { return name == "iPhone" || name == "監聽"; },
        [&](const AccessibleNode& node) {
            if (node.name == "iPhone" && node.description.starts_with(clientName + " · ")) {
                phone = node.description;
            } else if (node.name == "監聽" && node.description == port) {
                listener = node.description;
            }
            return phone && listener;
        },
        redrawnStep);
    EXPECT_TRUE(phone) << "the debug panel does not name the connected phone";
    EXPECT_TRUE(listener) << "the debug panel does not show \"" << port << "\"";
    EXPECT_TRUE(hostWindow("druvel.debug")) << "no debug window among the managed windows";
    saveScreen("debug.png");
}

TEST_F(TrayHostTest, SigtermSaysGoodbyeToThePhoneAndEndsWithStatusZero) {
    ASSERT_TRUE(client_) << "needs the connected phone of the cases before it";
    const auto status = host_->stop(step);
    ASSERT_TRUE(status) << "the host did not end within " << step.count() << " s of SIGTERM";
    EXPECT_EQ(describeWaitStatus(*status), "exit 0");
    EXPECT_TRUE(client_->waitUntil([](const auto& events) { return testclient::closeReasonIn(events).has_value(); },
                                   step));
    EXPECT_EQ(testclient::closeReasonIn(client_->events()),
              transport::TransportCloseReason::remote(protocol::GoodbyeReason::hostShuttingDown));
    EXPECT_EQ(host_->log().find("LeakSanitizer"), std::string::npos);
}

} // namespace
} // namespace druvel::traytest
