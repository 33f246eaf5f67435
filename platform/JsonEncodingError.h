#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace druvel::platform {

// Why JsonWriter refused a value. After this error the writer's output is incomplete and the
// writer refuses further use.
class JsonEncodingError : public std::exception {
public:
    enum class Case : std::uint8_t {
        invalidValue, // a NaN or infinite number, or text that is not valid UTF-8
    };

    // path names the refused value from the document's root, as JsonDecodingError's paths do.
    JsonEncodingError(Case errorCase, std::string path, std::string message);

    Case errorCase() const noexcept { return errorCase_; }
    const std::string& path() const noexcept { return path_; }
    const std::string& message() const noexcept { return message_; }

    // invalidValue(path: "backingScale", message: "NaN cannot be written in JSON."); also what().
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    static std::string_view caseName(Case errorCase) noexcept;

    bool operator==(const JsonEncodingError& other) const noexcept {
        return errorCase_ == other.errorCase_ && path_ == other.path_ && message_ == other.message_;
    }

private:
    Case errorCase_;
    std::string path_;
    std::string message_;
    std::string description_;
};

} // namespace druvel::platform
