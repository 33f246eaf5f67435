#include "app/media/CaptureConfigurationCheck.h"
#include "app/media/ScreenCaptureError.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace druvel::media {
namespace {

using hostcore::CaptureConfiguration;
using protocol::DisplayRect;

TEST(ScreenCaptureErrorTest, DebugAndLocalizedTexts) {
    struct Case {
        ScreenCaptureError error;
        std::string debug;
        std::string localized;
    };
    const std::vector<Case> cases = {
        {ScreenCaptureError::displayNotFound(protocol::DisplayID{4294967295u}),
         "ScreenCaptureError.displayNotFound(4294967295)", "找不到要擷取的螢幕（display 4294967295），可能已中斷連接。"},
        {ScreenCaptureError::invalidConfiguration("maxFrameRate 0"),
         "ScreenCaptureError.invalidConfiguration(maxFrameRate 0)", "擷取設定無效：maxFrameRate 0"},
        {ScreenCaptureError::streamFailed(-3802, "stopped"), "ScreenCaptureError.streamFailed(-3802, stopped)",
         "螢幕擷取失敗（-3802）：stopped"},
        {ScreenCaptureError::screenRecordingPermissionDenied(), "ScreenCaptureError.screenRecordingPermissionDenied",
         "Druvel 沒有「螢幕錄製」權限。請到「系統設定 → 隱私權與安全性 → 螢幕與系統錄音」開啟 Druvel，然後重新連線。"},
        {ScreenCaptureError::alreadyRunning(), "ScreenCaptureError.alreadyRunning", "螢幕擷取已在執行中。"},
        {ScreenCaptureError::notRunning(), "ScreenCaptureError.notRunning", "螢幕擷取尚未開始。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.debugDescription(), c.debug);
        EXPECT_EQ(std::string(c.error.what()), c.debug);
        EXPECT_EQ(c.error.localizedDescription(), c.localized);
    }
}

TEST(ScreenCaptureErrorTest, MappingOfOtherErrors) {
    const std::string domain(streamErrorDomain);
    EXPECT_EQ(ScreenCaptureError::from(std::make_exception_ptr(CapturePlatformError(domain, -3801, "declined"))),
              ScreenCaptureError::screenRecordingPermissionDenied());
    EXPECT_EQ(ScreenCaptureError::from(std::make_exception_ptr(CapturePlatformError(domain, -3805, "lost"))),
              ScreenCaptureError::streamFailed(-3805, "lost"));
    EXPECT_EQ(ScreenCaptureError::from(std::make_exception_ptr(CapturePlatformError("X11", -3801, "x"))),
              ScreenCaptureError::streamFailed(-3801, "x"));
    const auto passed = ScreenCaptureError::displayNotFound(protocol::DisplayID{3});
    EXPECT_EQ(ScreenCaptureError::from(std::make_exception_ptr(passed)), passed);
}

CaptureConfiguration withSize(std::int32_t w, std::int32_t h, std::uint16_t rate = 30) {
    CaptureConfiguration c;
    c.outputSize = {w, h};
    c.maxFrameRate = rate;
    return c;
}

CaptureConfiguration withRect(DisplayRect rect) {
    auto c = withSize(100, 100);
    c.sourceRect = rect;
    return c;
}

TEST(CaptureConfigurationCheckTest, FirstFailingTestDecides) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        CaptureConfiguration configuration;
        std::string text; // empty: accepted
    };
    const std::vector<Case> cases = {
        {withSize(16, 16), ""},
        {withSize(16384, 16384), ""},
        {withSize(15, 100), "outputSize 15x100"},
        {withSize(100, 16385), "outputSize 100x16385"},
        {withSize(-4, 100), "outputSize -4x100"},
        {withSize(100, 100, 0), "maxFrameRate 0"},
        {withSize(15, 100, 0), "outputSize 15x100"},
        {withRect({{0, 0}, {0, 10}}), "empty sourceRect"},
        {withRect({{0, 0}, {10, -1}}), "empty sourceRect"},
        {withRect({{0, 0}, {nan, 10}}), "empty sourceRect"},
        {withRect({{0, 0}, {10, inf}}), "empty sourceRect"},
        {withRect({{nan, 0}, {10, 10}}), "empty sourceRect"},
        {withRect({{0, -inf}, {10, 10}}), "empty sourceRect"},
        {withRect({{-20, 5}, {10, 10}}), ""},
    };
    for (const auto& c : cases) {
        try {
            validateCaptureConfiguration(c.configuration);
            EXPECT_EQ(c.text, "");
        } catch (const ScreenCaptureError& e) {
            EXPECT_EQ(e, ScreenCaptureError::invalidConfiguration(c.text));
        }
    }
}

} // namespace
} // namespace druvel::media
