#pragma once

#include "protocol/DisplayID.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace druvel::hostcore {

// Every way screen capture can fail, shared by the capture sources, the layer pipeline and the
// controller. Each case has a debug text (logs, the reason of a stopped layer) and a Traditional
// Chinese text for the user. Equal when case and payload are equal.
class ScreenCaptureError : public std::exception {
public:
    enum class Case : std::uint8_t {
        displayNotFound,                 // displayID
        invalidConfiguration,            // text
        streamFailed,                    // code, message
        screenRecordingPermissionDenied,
        alreadyRunning,
        notRunning,
    };

    static ScreenCaptureError displayNotFound(protocol::DisplayID id);
    static ScreenCaptureError invalidConfiguration(std::string text);
    static ScreenCaptureError streamFailed(std::int64_t code, std::string message);
    static ScreenCaptureError screenRecordingPermissionDenied();
    static ScreenCaptureError alreadyRunning();
    static ScreenCaptureError notRunning();

    // Maps any capture failure onto a case: a ScreenCaptureError stays as it is; a
    // CapturePlatformError is mapped by its domain and code (below); a std::system_error becomes
    // streamFailed with its code and text; any other exception streamFailed(-1, its what());
    // anything else, or no error at all, streamFailed(-1, "unknown error").
    static ScreenCaptureError from(std::exception_ptr error);
    // A platform error given as domain, code and its localized text: the stream error domain with
    // the user-declined code is screenRecordingPermissionDenied, anything else streamFailed with
    // that code and text.
    static ScreenCaptureError from(std::string_view domain, std::int64_t code, std::string message);

    Case errorCase() const noexcept { return case_; }
    protocol::DisplayID displayID() const noexcept { return displayID_; }
    std::int64_t code() const noexcept { return code_; }
    // The configuration text or the stream's message.
    const std::string& text() const noexcept { return text_; }

    // "ScreenCaptureError.displayNotFound(7)" and the like; also what().
    std::string debugDescription() const;
    // The text shown to the user.
    std::string localizedDescription() const;
    // The same as debugDescription.
    std::string description() const { return debugDescription(); }
    const char* what() const noexcept override { return debug_.c_str(); }

    bool operator==(const ScreenCaptureError& other) const noexcept {
        return case_ == other.case_ && displayID_ == other.displayID_ && code_ == other.code_ &&
               text_ == other.text_;
    }

private:
    ScreenCaptureError(Case errorCase, protocol::DisplayID id, std::int64_t code, std::string text);

    Case case_;
    protocol::DisplayID displayID_;
    std::int64_t code_ = 0;
    std::string text_;
    std::string debug_;
};

} // namespace druvel::hostcore
