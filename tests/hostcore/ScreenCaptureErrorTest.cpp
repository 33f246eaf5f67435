#include "hostcore/CapturePlatformError.h"
#include "hostcore/ScreenCaptureError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace druvel::hostcore {
namespace {

TEST(ScreenCaptureErrorTest, DebugAndUserTextsOfEveryCase) {
    struct Case {
        ScreenCaptureError error;
        std::string debug;
        std::string localized;
    };
    const std::vector<Case> cases = {
        {ScreenCaptureError::displayNotFound(protocol::DisplayID{4294967295u}),
         "ScreenCaptureError.displayNotFound(4294967295)", "找不到要擷取的螢幕（顯示器 4294967295），可能已中斷連接。"},
        {ScreenCaptureError::invalidConfiguration("maxFrameRate 0"),
         "ScreenCaptureError.invalidConfiguration(maxFrameRate 0)", "擷取設定無效：maxFrameRate 0"},
        // The platform's text for the user, as it gave it; no status number.
        {ScreenCaptureError::streamFailed(-3802, "與 X 伺服器的連線中斷。"),
         "ScreenCaptureError.streamFailed(-3802, 與 X 伺服器的連線中斷。)", "與 X 伺服器的連線中斷。"},
        {ScreenCaptureError::streamFailed(5, ""), "ScreenCaptureError.streamFailed(5, )", "螢幕擷取意外中斷。"},
        {ScreenCaptureError::screenRecordingPermissionDenied(), "ScreenCaptureError.screenRecordingPermissionDenied",
         "Druvel 無法從 X 伺服器讀取螢幕畫面。請在 X11 工作階段中執行 Druvel（不支援 Wayland），然後重新連線。"},
        {ScreenCaptureError::alreadyRunning(), "ScreenCaptureError.alreadyRunning", "螢幕擷取已在執行中。"},
        {ScreenCaptureError::notRunning(), "ScreenCaptureError.notRunning", "螢幕擷取尚未開始。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.debugDescription(), c.debug);
        EXPECT_EQ(c.error.description(), c.debug);
        EXPECT_EQ(std::string(c.error.what()), c.debug);
        EXPECT_EQ(c.error.localizedDescription(), c.localized);
    }
}

TEST(ScreenCaptureErrorTest, EqualOnlyWhenCaseAndPayloadAreEqual) {
    EXPECT_EQ(ScreenCaptureError::streamFailed(1, "a"), ScreenCaptureError::streamFailed(1, "a"));
    EXPECT_NE(ScreenCaptureError::streamFailed(1, "a"), ScreenCaptureError::streamFailed(2, "a"));
    EXPECT_NE(ScreenCaptureError::streamFailed(1, "a"), ScreenCaptureError::streamFailed(1, "b"));
    EXPECT_NE(ScreenCaptureError::displayNotFound(protocol::DisplayID{1}),
              ScreenCaptureError::displayNotFound(protocol::DisplayID{2}));
    EXPECT_NE(ScreenCaptureError::invalidConfiguration("x"), ScreenCaptureError::streamFailed(0, "x"));
}

// Every failure that reaches the controller or a stopped layer goes through from(); a missing
// permission must come out as such, whatever the backend threw.
TEST(ScreenCaptureErrorTest, AnyFailureMapsOntoACase) {
    const std::string streamDomain(streamErrorDomain);
    struct Case {
        const char* name;
        std::exception_ptr error;
        ScreenCaptureError expected;
    };
    const std::vector<Case> cases = {
        {"stream domain, user declined", std::make_exception_ptr(CapturePlatformError(streamDomain, -3801, "declined")),
         ScreenCaptureError::screenRecordingPermissionDenied()},
        {"stream domain, other code", std::make_exception_ptr(CapturePlatformError(streamDomain, -3805, "lost")),
         ScreenCaptureError::streamFailed(-3805, "lost")},
        {"other domain, declined code", std::make_exception_ptr(CapturePlatformError("X11", -3801, "x")),
         ScreenCaptureError::streamFailed(-3801, "x")},
        {"system error", std::make_exception_ptr(std::system_error(EACCES, std::generic_category(), "shmat")),
         ScreenCaptureError::streamFailed(EACCES, std::system_error(EACCES, std::generic_category(), "shmat").what())},
        {"other exception", std::make_exception_ptr(std::runtime_error("x")), ScreenCaptureError::streamFailed(-1, "x")},
        {"not an exception", std::make_exception_ptr(42), ScreenCaptureError::streamFailed(-1, "unknown error")},
        {"no error", std::exception_ptr{}, ScreenCaptureError::streamFailed(-1, "unknown error")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScreenCaptureError::from(c.error), c.expected) << c.name;
    }
}

TEST(ScreenCaptureErrorTest, ACaptureErrorPassesThroughUnchanged) {
    for (const auto& error : {ScreenCaptureError::displayNotFound(protocol::DisplayID{3}),
                              ScreenCaptureError::invalidConfiguration("empty sourceRect"),
                              ScreenCaptureError::streamFailed(-3801, "denied"),
                              ScreenCaptureError::screenRecordingPermissionDenied(),
                              ScreenCaptureError::alreadyRunning(), ScreenCaptureError::notRunning()}) {
        const auto mapped = ScreenCaptureError::from(std::make_exception_ptr(error));
        EXPECT_EQ(mapped, error);
        EXPECT_EQ(mapped.errorCase(), error.errorCase());
    }
}

} // namespace
} // namespace druvel::hostcore
