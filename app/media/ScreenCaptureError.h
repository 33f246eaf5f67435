#pragma once

#include "protocol/DisplayID.h"

#include <cstdint>
#include <exception>
#include <string>

namespace druvel::media {

// Every failure of screen capture, with a text for users (Traditional Chinese) and a debug text for
// logs and for the reason of a stopped layer. Two errors are equal when case and values are equal.
class ScreenCaptureError : public std::exception {
public:
    enum class Kind {
        displayNotFound,
        invalidConfiguration,
        streamFailed,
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

    // Maps any error onto a capture error: a ScreenCaptureError passes unchanged, a platform error
    // whose domain and code say the user declined capture becomes screenRecordingPermissionDenied,
    // anything else streamFailed with its code and text.
    static ScreenCaptureError from(std::exception_ptr error);
    // A platform error given as domain, code and its localized text.
    static ScreenCaptureError from(std::string_view domain, std::int64_t code, std::string message);

    Kind kind() const { return kind_; }
    protocol::DisplayID displayID() const { return displayID_; }
    // invalidConfiguration: the text; streamFailed: the message.
    const std::string& text() const { return text_; }
    std::int64_t code() const { return code_; }

    std::string debugDescription() const;
    std::string localizedDescription() const;
    // The debug text.
    std::string description() const { return debugDescription(); }
    const char* what() const noexcept override { return debug_.c_str(); }

    bool operator==(const ScreenCaptureError& other) const {
        return kind_ == other.kind_ && displayID_ == other.displayID_ && text_ == other.text_ &&
               code_ == other.code_;
    }

private:
    explicit ScreenCaptureError(Kind kind) : kind_(kind) {}
    ScreenCaptureError& described();

    Kind kind_;
    protocol::DisplayID displayID_;
    std::string text_;
    std::int64_t code_ = 0;
    std::string debug_;
};

// A platform failure of the capture backend (X server, shared memory): domain, code and a text.
class CapturePlatformError : public std::exception {
public:
    CapturePlatformError(std::string domain, std::int64_t code, std::string message)
        : domain_(std::move(domain)), code_(code), message_(std::move(message)) {}
    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    const std::string& localizedDescription() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string domain_;
    std::int64_t code_;
    std::string message_;
};

// The domain of stream errors and the code for a user who declined capture.
inline constexpr std::string_view streamErrorDomain = "com.apple.ScreenCaptureKit.SCStreamErrorDomain";
inline constexpr std::int64_t userDeclinedCode = -3801;

} // namespace druvel::media
