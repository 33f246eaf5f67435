#include "app/uiqt/XlibIOErrors.h"

#include "tests/support/XvfbServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

// Last: Xlib's macros (None, Bool, Status, …) would clash with Qt's headers.
#include <X11/Xlib.h>

namespace druvel::uiqt {
namespace {

using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char endLine[] = "xlib-test: the end function ran";

[[noreturn]] void endForTheTest() {
    std::fprintf(stderr, "%s\n", endLine);
    std::fflush(nullptr);
    std::_Exit(1);
}

// Sets an environment variable for the scope and puts the previous value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Runs in the death test's child. The program's application is on the offscreen platform: it
// gives way to one on the xcb platform against `display`, as the host's is, which shows a window.
// Then Qt's Xlib connection is broken under it and Xlib is the first to use it (a round trip on
// this thread, before any event is read): its I/O error handler runs, whichever it is.
void breakQtsXlibConnection(const std::string& display, bool installTheHostsHandlers) {
    delete qApp;
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DISPLAY", display.c_str(), 1);
    static int argc = 1;
    static char name[] = "druvel_uiqt_tests";
    static char* argv[] = {name, nullptr};
    auto* application = new QApplication(argc, argv); // the process ends below, with it alive
    auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->display() == nullptr) {
        std::fprintf(stderr, "no Xlib display on the xcb platform\n");
        std::_Exit(3);
    }
    if (installTheHostsHandlers) {
        endOnBrokenXlibConnections(&endForTheTest);
    }
    auto* window = new QWidget;
    window->resize(240, 120);
    window->show();
    QElapsedTimer shown;
    shown.start();
    while (window->windowHandle() == nullptr || !window->windowHandle()->isExposed()) {
        if (shown.elapsed() > 10'000) {
            std::fprintf(stderr, "the window was never exposed\n");
            std::_Exit(3);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    Display* xlib = x11->display();
    ::shutdown(ConnectionNumber(xlib), SHUT_RDWR);
    XSync(xlib, False);
    std::fprintf(stderr, "Xlib returned from a broken connection\n");
    std::_Exit(3);
}

// A death test's child runs the test's body again from its start: the parent's server is handed
// down through the environment rather than started again (and left behind) by every child.
constexpr char displayVariable[] = "DRUVEL_XLIB_TEST_DISPLAY";

// Qt ends a broken Xlib connection in Xlib's default handler, which prints its own two lines; with
// the host's handlers installed the given end function runs instead and Xlib prints nothing.
TEST(XlibIOErrorsTest, ABrokenXlibConnectionEndsInTheGivenFunctionInsteadOfXlibsLines) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::unique_ptr<testsupport::XvfbServer> server;
    std::optional<ScopedVariable> handedDown;
    std::optional<ScopedVariable> childSanitizer;
    std::string display;
    if (const char* given = std::getenv(displayVariable)) {
        display = given;
    } else {
        DRUVEL_REQUIRE_XVFB_PROGRAM();
        server = std::make_unique<testsupport::XvfbServer>(640, 480);
        display = server->display();
        handedDown.emplace(displayVariable, display);
        // The children end with the application alive, on purpose: no leak check. Nor strict string
        // checks: the keyboard library under Qt's X11 platform hands strndup a buffer with no
        // terminating NUL (bounded by its length, so sound), which they report as an overflow.
        // Later options win.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        childSanitizer.emplace("ASAN_OPTIONS", std::string(sanitizer != nullptr ? sanitizer : "") +
                                                   ":detect_leaks=0:strict_string_checks=0");
    }

    const std::string xlibLines = "after [0-9]+ requests";
    const struct {
        const char* name;
        bool installTheHostsHandlers;
        ::testing::Matcher<const std::string&> errors;
    } rows[] = {
        {"Qt's own handling", false,
         AllOf(HasSubstr("XIO:  fatal IO error"), ContainsRegex(xlibLines), Not(HasSubstr(endLine)))},
        {"the host's handlers", true, AllOf(HasSubstr(endLine), Not(HasSubstr("XIO")), Not(ContainsRegex(xlibLines)))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EXIT(breakQtsXlibConnection(display, row.installTheHostsHandlers), ::testing::ExitedWithCode(1), row.errors);
    }
}

} // namespace
} // namespace druvel::uiqt
