#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace druvel::platform {

// Why a JSON document or one of its values could not be decoded into a record. Thrown by
// parseJson and by JsonReader; no partial value is ever produced.
class JsonDecodingError : public std::exception {
public:
    enum class Case : std::uint8_t {
        typeMismatch,  // the value has the wrong JSON type (a string where a number belongs, ...)
        valueNotFound, // a required value is null
        keyNotFound,   // a required key is missing from its object
        dataCorrupted, // not JSON at all, a number out of range or not whole, bad base64 or UUID
                       // text
    };

    // path names the offending value from the document's root: keys joined by ".", array
    // positions as "[i]" ("peers[2].publicKey.rawRepresentation"); "" is the root itself.
    JsonDecodingError(Case errorCase, std::string path, std::string message);

    Case errorCase() const noexcept { return errorCase_; }
    const std::string& path() const noexcept { return path_; }
    const std::string& message() const noexcept { return message_; }

    // The case name with its values, e.g.
    //   keyNotFound(path: "peers[0].name", message: "No value for key 'name'.")
    // (values in double quotes, '"' and '\' inside them escaped). Also returned by what().
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    static std::string_view caseName(Case errorCase) noexcept;

    bool operator==(const JsonDecodingError& other) const noexcept {
        return errorCase_ == other.errorCase_ && path_ == other.path_ && message_ == other.message_;
    }

private:
    Case errorCase_;
    std::string path_;
    std::string message_;
    std::string description_;
};

} // namespace druvel::platform
