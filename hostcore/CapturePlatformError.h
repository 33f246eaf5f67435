#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace druvel::hostcore {

// A platform failure of a capture backend (X server, shared memory, ...): the backend's error
// domain, its code and a text for the user. ScreenCaptureError::from turns it into a capture error.
class CapturePlatformError : public std::exception {
public:
    CapturePlatformError(std::string domain, std::int64_t code, std::string message)
        : domain_(std::move(domain)), code_(code), message_(std::move(message)) {}

    const std::string& domain() const noexcept { return domain_; }
    std::int64_t code() const noexcept { return code_; }
    const std::string& localizedDescription() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string domain_;
    std::int64_t code_;
    std::string message_;
};

// The domain of capture stream errors, and its code for a user who declined screen recording.
inline constexpr std::string_view streamErrorDomain = "com.apple.ScreenCaptureKit.SCStreamErrorDomain";
inline constexpr std::int64_t userDeclinedCode = -3801;

} // namespace druvel::hostcore
