#include "hostcore/ScreenCaptureError.h"

#include "hostcore/CapturePlatformError.h"

#include <system_error>
#include <utility>

namespace druvel::hostcore {

ScreenCaptureError::ScreenCaptureError(Case errorCase, protocol::DisplayID id, std::int64_t code, std::string text)
    : case_(errorCase), displayID_(id), code_(code), text_(std::move(text)) {
    debug_ = debugDescription();
}

ScreenCaptureError ScreenCaptureError::displayNotFound(protocol::DisplayID id) {
    return {Case::displayNotFound, id, 0, {}};
}
ScreenCaptureError ScreenCaptureError::invalidConfiguration(std::string text) {
    return {Case::invalidConfiguration, {}, 0, std::move(text)};
}
ScreenCaptureError ScreenCaptureError::streamFailed(std::int64_t code, std::string message) {
    return {Case::streamFailed, {}, code, std::move(message)};
}
ScreenCaptureError ScreenCaptureError::screenRecordingPermissionDenied() {
    return {Case::screenRecordingPermissionDenied, {}, 0, {}};
}
ScreenCaptureError ScreenCaptureError::alreadyRunning() { return {Case::alreadyRunning, {}, 0, {}}; }
ScreenCaptureError ScreenCaptureError::notRunning() { return {Case::notRunning, {}, 0, {}}; }

ScreenCaptureError ScreenCaptureError::from(std::string_view domain, std::int64_t code, std::string message) {
    if (domain == streamErrorDomain && code == userDeclinedCode) {
        return screenRecordingPermissionDenied();
    }
    return streamFailed(code, std::move(message));
}

ScreenCaptureError ScreenCaptureError::from(std::exception_ptr error) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const ScreenCaptureError& e) {
        return e;
    } catch (const CapturePlatformError& e) {
        return from(e.domain(), e.code(), e.localizedDescription());
    } catch (const std::system_error& e) {
        return streamFailed(e.code().value(), e.what());
    } catch (const std::exception& e) {
        return streamFailed(-1, e.what());
    } catch (...) {
    }
    return streamFailed(-1, "unknown error");
}

std::string ScreenCaptureError::debugDescription() const {
    switch (case_) {
    case Case::displayNotFound:
        return "ScreenCaptureError.displayNotFound(" + std::to_string(displayID_.rawValue) + ")";
    case Case::invalidConfiguration: return "ScreenCaptureError.invalidConfiguration(" + text_ + ")";
    case Case::streamFailed:
        return "ScreenCaptureError.streamFailed(" + std::to_string(code_) + ", " + text_ + ")";
    case Case::screenRecordingPermissionDenied: return "ScreenCaptureError.screenRecordingPermissionDenied";
    case Case::alreadyRunning: return "ScreenCaptureError.alreadyRunning";
    case Case::notRunning: return "ScreenCaptureError.notRunning";
    }
    return "ScreenCaptureError";
}

std::string ScreenCaptureError::localizedDescription() const {
    switch (case_) {
    case Case::displayNotFound:
        return "找不到要擷取的螢幕（顯示器 " + std::to_string(displayID_.rawValue) + "），可能已中斷連接。";
    case Case::invalidConfiguration: return "擷取設定無效：" + text_;
    case Case::streamFailed: return text_.empty() ? "螢幕擷取意外中斷。" : text_;
    case Case::screenRecordingPermissionDenied:
        return "Druvel 無法從 X 伺服器讀取螢幕畫面。請在 X11 工作階段中執行 Druvel（不支援 Wayland），然後重新連線。";
    case Case::alreadyRunning: return "螢幕擷取已在執行中。";
    case Case::notRunning: return "螢幕擷取尚未開始。";
    }
    return {};
}

} // namespace druvel::hostcore
