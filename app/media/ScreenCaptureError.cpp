#include "app/media/ScreenCaptureError.h"

#include <string_view>

namespace druvel::media {

ScreenCaptureError ScreenCaptureError::displayNotFound(protocol::DisplayID id) {
    ScreenCaptureError e(Kind::displayNotFound);
    e.displayID_ = id;
    return e.described();
}

ScreenCaptureError ScreenCaptureError::invalidConfiguration(std::string text) {
    ScreenCaptureError e(Kind::invalidConfiguration);
    e.text_ = std::move(text);
    return e.described();
}

ScreenCaptureError ScreenCaptureError::streamFailed(std::int64_t code, std::string message) {
    ScreenCaptureError e(Kind::streamFailed);
    e.code_ = code;
    e.text_ = std::move(message);
    return e.described();
}

ScreenCaptureError ScreenCaptureError::screenRecordingPermissionDenied() {
    return ScreenCaptureError(Kind::screenRecordingPermissionDenied).described();
}

ScreenCaptureError ScreenCaptureError::alreadyRunning() {
    return ScreenCaptureError(Kind::alreadyRunning).described();
}

ScreenCaptureError ScreenCaptureError::notRunning() { return ScreenCaptureError(Kind::notRunning).described(); }

ScreenCaptureError ScreenCaptureError::from(std::string_view domain, std::int64_t code, std::string message) {
    if (domain == streamErrorDomain && code == userDeclinedCode) {
        return screenRecordingPermissionDenied();
    }
    return streamFailed(code, std::move(message));
}

ScreenCaptureError ScreenCaptureError::from(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ScreenCaptureError& e) {
        return e;
    } catch (const CapturePlatformError& e) {
        return from(e.domain(), e.code(), e.localizedDescription());
    } catch (const std::exception& e) {
        return streamFailed(0, e.what());
    } catch (...) {
        return streamFailed(0, "unknown error");
    }
}

ScreenCaptureError& ScreenCaptureError::described() {
    debug_ = debugDescription();
    return *this;
}

std::string ScreenCaptureError::debugDescription() const {
    switch (kind_) {
    case Kind::displayNotFound:
        return "ScreenCaptureError.displayNotFound(" + std::to_string(displayID_.rawValue) + ")";
    case Kind::invalidConfiguration: return "ScreenCaptureError.invalidConfiguration(" + text_ + ")";
    case Kind::streamFailed:
        return "ScreenCaptureError.streamFailed(" + std::to_string(code_) + ", " + text_ + ")";
    case Kind::screenRecordingPermissionDenied: return "ScreenCaptureError.screenRecordingPermissionDenied";
    case Kind::alreadyRunning: return "ScreenCaptureError.alreadyRunning";
    case Kind::notRunning: return "ScreenCaptureError.notRunning";
    }
    return "ScreenCaptureError";
}

std::string ScreenCaptureError::localizedDescription() const {
    switch (kind_) {
    case Kind::displayNotFound:
        return "找不到要擷取的螢幕（display " + std::to_string(displayID_.rawValue) + "），可能已中斷連接。";
    case Kind::invalidConfiguration: return "擷取設定無效：" + text_;
    case Kind::streamFailed: return "螢幕擷取失敗（" + std::to_string(code_) + "）：" + text_;
    case Kind::screenRecordingPermissionDenied:
        return "Druvel 沒有「螢幕錄製」權限。請到「系統設定 → 隱私權與安全性 → 螢幕與系統錄音」開啟 Druvel，"
               "然後重新連線。";
    case Kind::alreadyRunning: return "螢幕擷取已在執行中。";
    case Kind::notRunning: return "螢幕擷取尚未開始。";
    }
    return {};
}

} // namespace druvel::media
