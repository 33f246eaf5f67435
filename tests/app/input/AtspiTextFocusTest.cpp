#include "app/input/AtspiTextFocusAccessibility.h"

#include "app/input/AtspiObserverPlatform.h"
#include "app/input/DisabledTextFocusMonitor.h"
#include "app/input/SystemTextFocusMonitor.h"
#include "tests/support/FakeTextFocusAccessibility.h"
#include "tests/support/ProcessArguments.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace druvel::input {
namespace {

using protocol::DisplayRect;
using protocol::TextInputFocus;
using protocol::TextInputKind;
using Value = TextFocusAXValue;
using Case = TextFocusAXError::Case;

TEST(AtspiTextFocusTest, ErrorCodesMapOntoTheirCases) {
    const std::vector<std::pair<std::int32_t, TextFocusAXError>> codes = {
        {-25211, TextFocusAXError::apiDisabled()},
        {-25204, TextFocusAXError::cannotComplete()},
        {-25212, TextFocusAXError::noValue()},
        {-25205, TextFocusAXError::unsupported()},
        {-25206, TextFocusAXError::unsupported()},
        {-25207, TextFocusAXError::unsupported()},
        {-25208, TextFocusAXError::unsupported()},
        {-25213, TextFocusAXError::unsupported()},
        {-25202, TextFocusAXError::invalidElement()},
        {-25203, TextFocusAXError::invalidElement()},
        {-25200, TextFocusAXError::failure(-25200)},
        {-25201, TextFocusAXError::failure(-25201)},
        {-25209, TextFocusAXError::failure(-25209)},
        {-25210, TextFocusAXError::failure(-25210)},
        {-1, TextFocusAXError::failure(-1)},
    };
    for (const auto& [code, expected] : codes) {
        EXPECT_EQ(TextFocusAXError::fromCode(code), expected) << code;
    }
    EXPECT_EQ(TextFocusAXError::failure(-25200).description(), "failure(code: -25200)");
    EXPECT_STREQ(TextFocusAXError::cannotComplete().what(), "cannotComplete");

    // What libatspi leaves behind: nothing at all after a timeout, or a D-Bus error's text.
    struct Row {
        bool hasError;
        const char* message;
        TextFocusAXError expected;
    };
    const std::vector<Row> rows = {
        {false, "", TextFocusAXError::cannotComplete()},
        {true, "", TextFocusAXError::cannotComplete()},
        {true, "Did not receive a reply. Possible causes include: the remote application did not send a reply",
         TextFocusAXError::cannotComplete()},
        {true, "The name :1.42 was not provided by any .service files", TextFocusAXError::invalidElement()},
        {true, "Method \"GetRole\" with signature \"\" on interface \"org.a11y.atspi.Accessible\" doesn't exist",
         TextFocusAXError::invalidElement()},
        {true, "org.freedesktop.DBus.Error.UnknownObject", TextFocusAXError::invalidElement()},
        {true, "No such interface 'org.a11y.atspi.Text'", TextFocusAXError::unsupported()},
        {true, "something else", TextFocusAXError::failure(3)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(textFocusErrorFromAtspi(row.hasError, row.message, 3), row.expected) << row.message;
    }
}

TEST(AtspiTextFocusTest, ChecksItsArgumentsBeforeTheBus) {
    // Without a connection every call that reached the bus would fail with apiDisabled; these
    // answers show that the checks come first.
    AtspiTextFocusAccessibility ax(nullptr);
    const TextFocusElementRef foreign = testsupport::fakeElement(1);
    const TextFocusElementRef empty{};
    const TextFocusElementRef app = ax.applicationElement(42);
    const auto errorOf = [](auto&& call) -> std::optional<Case> {
        try {
            call();
        } catch (const TextFocusAXError& error) {
            return error.errorCase();
        }
        return std::nullopt;
    };
    for (const TextFocusElementRef& wrapper : {foreign, empty}) {
        EXPECT_EQ(errorOf([&] { ax.copyAttribute("AXRole", wrapper); }), Case::invalidElement);
        EXPECT_EQ(errorOf([&] { ax.copyParameterizedAttribute("AXBoundsForRange", Value{Value::Range{0, 0}}, wrapper); }),
                  Case::invalidElement);
        EXPECT_EQ(errorOf([&] { ax.isAttributeSettable("AXValue", wrapper); }), Case::invalidElement);
        EXPECT_EQ(errorOf([&] { ax.setAttribute("AXManualAccessibility", true, wrapper); }), Case::invalidElement);
        EXPECT_EQ(ax.processIdentifier(wrapper), std::nullopt);
    }
    const std::vector<Value> refused = {Value{Value::String{"x"}}, Value{Value::Bool{true}}, Value{Value::Number{1}},
                                        Value{Value::Element{app}}, Value{Value::Other{}}};
    for (const Value& parameter : refused) {
        EXPECT_EQ(errorOf([&] { ax.copyParameterizedAttribute("AXBoundsForRange", parameter, app); }), Case::unsupported);
    }
    EXPECT_EQ(errorOf([&] { ax.copyAttribute("AXRole", app); }), Case::apiDisabled);
    EXPECT_EQ(errorOf([&] { ax.copyParameterizedAttribute("AXBoundsForRange", Value{Value::Range{0, 0}}, app); }),
              Case::apiDisabled);
    EXPECT_FALSE(ax.isProcessTrusted());

    EXPECT_EQ(ax.processIdentifier(app), 42);
    EXPECT_EQ(ax.processIdentifier(ax.applicationElement(0)), std::nullopt);
    EXPECT_EQ(ax.processIdentifier(ax.applicationElement(-7)), std::nullopt);
    EXPECT_EQ(ax.processIdentifier(ax.systemWideElement()), std::nullopt);
    EXPECT_EQ(ax.applicationElement(42), app);
    EXPECT_FALSE(ax.applicationElement(43) == app);
}

// ---- processes ----

// A child process with its standard input and output on pipes; killed by its pid when dropped.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        std::vector<char*> args = testsupport::execArray(argv);
        std::vector<char*> envp = testsupport::execArray(env);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~Child() {
        close(stdin_);
        close(stdout_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The first line the child writes within `seconds`; absent at the end of its output or time.
    std::optional<std::string> readLine(int seconds = 20) {
        for (int waited = 0; waited < seconds * 10;) {
            if (const auto n = buffer_.find('\n'); n != std::string::npos) {
                std::string line = buffer_.substr(0, n);
                buffer_.erase(0, n + 1);
                return line;
            }
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, 100) == 0) {
                ++waited;
                continue;
            }
            char chunk[4096];
            const ssize_t got = read(stdout_, chunk, sizeof chunk);
            if (got <= 0) {
                return std::nullopt;
            }
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
        return std::nullopt;
    }
    std::optional<std::string> ask(const std::string& command) {
        const std::string line = command + "\n";
        if (write(stdin_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            return std::nullopt;
        }
        return readLine();
    }
    pid_t pid() const { return pid_; }
    // Waits for the child's exit and returns its status.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string buffer_;
};

std::vector<std::string> environmentWithout(const std::vector<std::string>& names) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            env.push_back(entry);
        }
    }
    return env;
}

bool mustRun() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

#define DRUVEL_SKIP_OR_FAIL(reason)                                                                     \
    do {                                                                                                \
        if (mustRun()) {                                                                                \
            FAIL() << (reason);                                                                         \
        }                                                                                               \
        GTEST_SKIP() << (reason);                                                                       \
    } while (false)

TEST(AtspiTextFocusTest, WithoutAnAccessibilityBusTextFocusIsDisabledAndSaidOnce) {
    // libatspi keeps one connection per process and cannot try again after a failure: ask in a
    // child process with no session bus and no display.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(report[0]);
        unsetenv("DISPLAY");
        unsetenv("AT_SPI_BUS_ADDRESS");
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/druvel-no-bus", 1);
        std::vector<std::string> lines;
        auto monitor = makeSystemTextFocusMonitor(
            [&lines](platform::LogLevel, const std::string& line) { lines.push_back(line); },
            std::chrono::milliseconds(3000));
        std::string out = dynamic_cast<DisabledTextFocusMonitor*>(monitor.get()) ? "disabled" : "enabled";
        for (const auto& line : lines) {
            out += "\n" + line;
        }
        (void)!write(report[1], out.data(), out.size());
        _exit(0);
    }
    close(report[1]);
    std::string got;
    char chunk[512];
    for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;) {
        got.append(chunk, static_cast<std::size_t>(n));
    }
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(got, "disabled\ntext focus is disabled: the accessibility bus cannot be reached");
}

// ---- a GTK window on a private accessibility bus ----

// Runs the live checks below in a child of this program, on a private session bus (the
// accessibility bus and its registry start from it by themselves) and the shared Xvfb. A child,
// because libatspi keeps its connection for the life of the process and the bus goes away after.
TEST(AtspiTextFocusTest, UnderXvfbWithAGtkWindow) {
    if (std::getenv("DRUVEL_ATSPI_LIVE")) {
        GTEST_SKIP() << "this is the live run itself";
    }
    DRUVEL_REQUIRE_XVFB(xvfb);
    for (const char* program : {"/usr/bin/dbus-daemon", "/usr/bin/python3", "/usr/libexec/at-spi-bus-launcher"}) {
        if (access(program, X_OK) != 0) {
            DRUVEL_SKIP_OR_FAIL(std::string("missing ") + program);
        }
    }
    char folder[] = "/tmp/druvel-atspi-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    chmod(folder, 0700);
    const std::string busPath = std::string(folder) + "/bus";

    auto env = environmentWithout({"AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY",
                                   "XDG_RUNTIME_DIR", "DRUVEL_ATSPI_LIVE"});
    env.push_back("DISPLAY=" + xvfb->display());
    env.push_back(std::string("XDG_RUNTIME_DIR=") + folder);
    Child bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + busPath, "--print-address=1"},
              env);
    const auto address = bus.readLine();
    ASSERT_TRUE(address.has_value()) << "the session bus did not start";
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + *address);
    env.push_back("DRUVEL_ATSPI_LIVE=1");

    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    Child live({self, "--gtest_filter=AtspiTextFocusLive.*"}, env);
    std::string output;
    while (const auto line = live.readLine(120)) {
        output += *line + "\n";
    }
    const int status = live.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 5 tests."), std::string::npos) << output;
    std::filesystem::remove_all(folder);
}

// Collects the monitor's reports; waits for one that satisfies a condition.
class Reports {
public:
    void add(const TextInputFocus& focus) {
        std::lock_guard guard(lock_);
        all_.push_back(focus);
        changed_.notify_all();
    }
    std::optional<TextInputFocus> waitFor(const std::function<bool(const TextInputFocus&)>& wanted, int seconds = 10) {
        std::unique_lock guard(lock_);
        std::optional<TextInputFocus> found;
        changed_.wait_for(guard, std::chrono::seconds(seconds), [&] {
            for (auto it = all_.rbegin(); it != all_.rend(); ++it) {
                if (wanted(*it)) {
                    found = *it;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::string describe() {
        std::lock_guard guard(lock_);
        std::ostringstream out;
        for (const auto& f : all_) {
            out << "#" << f.sequence << " kind " << static_cast<int>(f.kind);
            if (f.elementRect) {
                out << " frame " << f.elementRect->origin.x << "," << f.elementRect->origin.y << " "
                    << f.elementRect->size.width << "x" << f.elementRect->size.height;
            }
            if (f.caretRect) {
                out << " caret " << f.caretRect->origin.x << "," << f.caretRect->origin.y << " "
                    << f.caretRect->size.width << "x" << f.caretRect->size.height;
            }
            out << "\n";
        }
        return out.str();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<TextInputFocus> all_;
};

DisplayRect parseRect(const std::string& line) {
    std::istringstream in(line);
    DisplayRect r;
    in >> r.origin.x >> r.origin.y >> r.size.width >> r.size.height;
    return r;
}

// The accessibility registry of this live run: the at-spi2-registryd process that inherited this
// run's private runtime folder.
std::optional<pid_t> registryOfThisRun() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime) {
        return std::nullopt;
    }
    const std::string wanted = std::string("XDG_RUNTIME_DIR=") + runtime;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path() / "exe", error) != "/usr/libexec/at-spi2-registryd") {
            continue;
        }
        std::FILE* file = std::fopen((entry.path() / "environ").c_str(), "rb");
        if (!file) {
            continue;
        }
        std::string environment;
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
            environment.append(chunk, n);
        }
        std::fclose(file);
        std::istringstream variables(environment);
        for (std::string variable; std::getline(variables, variable, '\0');) {
            if (variable == wanted) {
                return static_cast<pid_t>(std::stol(name));
            }
        }
    }
    return std::nullopt;
}

std::unique_ptr<Child> startWindow() {
    return std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/python3", std::string(DRUVEL_TEST_DATA_DIR) + "/gtk-text-fields.py"},
        environmentWithout({}));
}

class AtspiTextFocusLive : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DRUVEL_ATSPI_LIVE")) {
            GTEST_SKIP() << "runs inside AtspiTextFocusTest.UnderXvfbWithAGtkWindow";
        }
        window = startWindow();
        ASSERT_EQ(window->readLine(), "ready");
        monitor = makeSystemTextFocusMonitor({}, std::chrono::milliseconds(10000),
                                             [](protocol::DisplayID) { return std::nullopt; });
        ASSERT_EQ(dynamic_cast<DisabledTextFocusMonitor*>(monitor.get()), nullptr) << "no accessibility bus";
        protocol::DisplayInfo display;
        display.id = protocol::DisplayID{1};
        display.size = {1280, 800};
        monitor->start(display, [this](const TextInputFocus& f) { reports.add(f); });
    }
    void TearDown() override {
        if (monitor) {
            monitor->stop();
        }
        if (window) {
            window->ask("quit");
        }
    }

    std::unique_ptr<Child> window;
    std::shared_ptr<hostcore::TextFocusMonitoring> monitor;
    Reports reports;
};

TEST_F(AtspiTextFocusLive, EachFieldReportsItsKindAndScreenRectangle) {
    const std::vector<std::pair<std::string, TextInputKind>> fields = {
        {"entry", TextInputKind::singleLine}, {"password", TextInputKind::secure}, {"text", TextInputKind::multiLine}};
    for (const auto& [name, kind] : fields) {
        ASSERT_EQ(window->ask("focus " + name), "ok");
        const auto rect = window->ask("rect " + name);
        ASSERT_TRUE(rect.has_value());
        const DisplayRect frame = parseRect(*rect);
        const auto report = reports.waitFor([&, kind = kind](const TextInputFocus& f) {
            return f.kind == kind && f.elementRect == frame;
        });
        ASSERT_TRUE(report.has_value()) << name << " at " << *rect << "\n" << reports.describe();
        EXPECT_EQ(report->displayID, protocol::DisplayID{1});
        ASSERT_TRUE(report->caretRect.has_value()) << name;
        EXPECT_GE(report->caretRect->origin.y, frame.origin.y - 8) << name;
    }
}

TEST_F(AtspiTextFocusLive, CaretOnTheSecondLineIsOneLineHeightLower) {
    ASSERT_EQ(window->ask("focus text"), "ok");
    ASSERT_EQ(window->ask("caret text 0"), "ok");
    const auto lineHeight = window->ask("lineheight");
    ASSERT_TRUE(lineHeight.has_value());
    const DisplayRect frame = parseRect(*window->ask("rect text"));
    const auto first = reports.waitFor([&](const TextInputFocus& f) {
        return f.kind == TextInputKind::multiLine && f.caretRect && f.caretRect->origin.x <= frame.origin.x + 4;
    });
    ASSERT_TRUE(first.has_value()) << reports.describe();
    ASSERT_EQ(window->ask("caret text 11"), "ok"); // the start of "second line"
    const double expectedY = first->caretRect->origin.y + std::stod(*lineHeight);
    const auto second = reports.waitFor([&](const TextInputFocus& f) {
        return f.sequence > first->sequence && f.caretRect && f.caretRect->origin.y == expectedY;
    });
    EXPECT_TRUE(second.has_value()) << "line height " << *lineHeight << "\n" << reports.describe();
    if (second) {
        EXPECT_EQ(second->caretRect->origin.x, first->caretRect->origin.x);
    }
}

TEST_F(AtspiTextFocusLive, MovingTheWindowMovesTheFrameAtTheNextPoll) {
    ASSERT_EQ(window->ask("focus entry"), "ok");
    const DisplayRect before = parseRect(*window->ask("rect entry"));
    ASSERT_TRUE(reports.waitFor([&](const TextInputFocus& f) { return f.elementRect == before; }).has_value())
        << reports.describe();
    ASSERT_EQ(window->ask("move 160 120"), "ok");
    // The window manager-less server moves the window at once; no accessibility event says so.
    DisplayRect after = before;
    for (int i = 0; i < 50 && after == before; ++i) {
        usleep(20'000);
        after = parseRect(*window->ask("rect entry"));
    }
    ASSERT_NE(after, before);
    EXPECT_TRUE(reports.waitFor([&](const TextInputFocus& f) { return f.elementRect == after; }).has_value())
        << reports.describe();
}

TEST_F(AtspiTextFocusLive, AFieldFocusedUnheardAfterTheLastFocusedWindowQuitIsFound) {
    // The focus last heard of belongs to a window that then quits, which no event says.
    ASSERT_EQ(window->ask("focus text"), "ok");
    const DisplayRect old = parseRect(*window->ask("rect text"));
    ASSERT_TRUE(reports.waitFor([&](const TextInputFocus& f) { return f.elementRect == old; }).has_value())
        << reports.describe();
    window->ask("quit");
    window.reset();

    // A new window takes the focus while its bridge cannot learn who listens (the registry does
    // not answer), so it says nothing of it: only a search can find the field.
    const auto registry = registryOfThisRun();
    ASSERT_TRUE(registry.has_value()) << "no registry found";
    ASSERT_EQ(kill(*registry, SIGSTOP), 0);
    std::optional<std::string> ready;
    std::optional<std::string> focused;
    std::optional<std::string> rect;
    {
        struct Resume {
            pid_t pid;
            ~Resume() { kill(pid, SIGCONT); }
        } resume{*registry};
        window = startWindow();
        ready = window->readLine();
        if (ready == "ready") {
            focused = window->ask("focus entry");
            rect = window->ask("rect entry");
        }
    }
    ASSERT_EQ(ready, "ready");
    ASSERT_EQ(focused, "ok");
    ASSERT_TRUE(rect.has_value());
    const DisplayRect frame = parseRect(*rect);
    EXPECT_TRUE(reports.waitFor([&](const TextInputFocus& f) {
                    return f.kind == TextInputKind::singleLine && f.elementRect == frame;
                }).has_value())
        << "entry at " << *rect << "\n" << reports.describe();
}

TEST_F(AtspiTextFocusLive, ObserversNameTheEventsOfTheirProcessAndElements) {
    auto connection = AtspiConnection::shared(std::chrono::milliseconds(10000));
    ASSERT_NE(connection, nullptr);
    AtspiTextFocusAccessibility ax(connection);
    AtspiObserverPlatform platform(connection);

    ASSERT_EQ(window->ask("focus entry"), "ok");
    std::optional<TextFocusElementRef> entry;
    for (int i = 0; i < 100 && !entry; ++i) {
        try {
            const auto value = ax.copyAttribute("AXFocusedUIElement", ax.systemWideElement());
            const auto* element = value.as<Value::Element>();
            if (element && ax.copyAttribute("AXRole", element->value) == Value{Value::String{"AXTextField"}}) {
                entry = element->value;
            }
        } catch (const TextFocusAXError&) {
        }
        if (!entry) {
            usleep(50'000);
        }
    }
    ASSERT_TRUE(entry.has_value()) << "the entry never had the focus";
    const auto pid = ax.processIdentifier(*entry);
    ASSERT_EQ(pid, window->pid());
    ASSERT_NE(ax.copyAttribute("AXWindow", *entry).as<Value::Element>(), nullptr);

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> names;
    const auto waitFor = [&](const std::string& name) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] {
            return std::find(names.begin(), names.end(), name) != names.end();
        });
    };
    auto observer = platform.createObserver(*pid, [&](const std::string& name) {
        std::lock_guard guard(lock);
        names.push_back(name);
        changed.notify_all();
    });
    ASSERT_NE(observer, nullptr);
    const TextFocusElementRef application = ax.applicationElement(*pid);
    EXPECT_EQ(platform.addNotification(*observer, application, "AXFocusedUIElementChanged"), 0);
    EXPECT_EQ(platform.addNotification(*observer, *entry, "AXSelectedTextChanged"), 0);
    EXPECT_EQ(platform.addNotification(*observer, *entry, "AXValueChanged"), 0);
    // A moved window gives no event: the monitor's poll sees it.
    const auto topLevel = ax.copyAttribute("AXWindow", *entry).as<Value::Element>()->value;
    EXPECT_EQ(platform.addNotification(*observer, topLevel, "AXMoved"), TextFocusAXError::codeNotificationUnsupported);

    ASSERT_EQ(window->ask("caret entry 2"), "ok");
    EXPECT_TRUE(waitFor("AXSelectedTextChanged"));
    ASSERT_EQ(window->ask("focus text"), "ok");
    EXPECT_TRUE(waitFor("AXFocusedUIElementChanged"));
    platform.removeObserver(*observer);
}

} // namespace
} // namespace druvel::input
