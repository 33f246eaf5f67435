#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace druvel::input {

// Why an accessibility call failed. Only apiDisabled (no accessibility at all) and cannotComplete
// (the application did not answer in time) change the text-focus monitor's course; every other
// case reads as a missing attribute.
class TextFocusAXError : public std::exception {
public:
    enum class Case : std::uint8_t {
        failure, // any other platform code, carried unchanged
        apiDisabled,
        cannotComplete,
        noValue,
        unsupported,
        invalidElement,
    };

    // Platform result codes of the accessibility observer API (0 is success).
    static constexpr std::int32_t codeFailure = -25200;
    static constexpr std::int32_t codeIllegalArgument = -25201;
    static constexpr std::int32_t codeInvalidUIElement = -25202;
    static constexpr std::int32_t codeInvalidUIElementObserver = -25203;
    static constexpr std::int32_t codeCannotComplete = -25204;
    static constexpr std::int32_t codeAttributeUnsupported = -25205;
    static constexpr std::int32_t codeActionUnsupported = -25206;
    static constexpr std::int32_t codeNotificationUnsupported = -25207;
    static constexpr std::int32_t codeNotImplemented = -25208;
    static constexpr std::int32_t codeNotificationAlreadyRegistered = -25209;
    static constexpr std::int32_t codeNotificationNotRegistered = -25210;
    static constexpr std::int32_t codeAPIDisabled = -25211;
    static constexpr std::int32_t codeNoValue = -25212;
    static constexpr std::int32_t codeParameterizedAttributeUnsupported = -25213;

    static TextFocusAXError failure(std::int32_t code) { return TextFocusAXError(Case::failure, code); }
    static TextFocusAXError apiDisabled() { return TextFocusAXError(Case::apiDisabled, 0); }
    static TextFocusAXError cannotComplete() { return TextFocusAXError(Case::cannotComplete, 0); }
    static TextFocusAXError noValue() { return TextFocusAXError(Case::noValue, 0); }
    static TextFocusAXError unsupported() { return TextFocusAXError(Case::unsupported, 0); }
    static TextFocusAXError invalidElement() { return TextFocusAXError(Case::invalidElement, 0); }

    // Maps a non-zero platform code onto its case; any code without a case of its own is failure
    // with that code.
    static TextFocusAXError fromCode(std::int32_t code);

    Case errorCase() const noexcept { return case_; }
    std::int32_t code() const noexcept { return code_; }

    // "failure(code: -25200)", "cannotComplete", ...; also what().
    std::string description() const;
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const TextFocusAXError& other) const noexcept {
        return case_ == other.case_ && code_ == other.code_;
    }

private:
    TextFocusAXError(Case errorCase, std::int32_t code);

    Case case_;
    std::int32_t code_;
    std::string description_;
};

} // namespace druvel::input
