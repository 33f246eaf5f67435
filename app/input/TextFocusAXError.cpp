#include "app/input/TextFocusAXError.h"

namespace druvel::input {

TextFocusAXError::TextFocusAXError(Case errorCase, std::int32_t code) : case_(errorCase), code_(code) {
    switch (case_) {
    case Case::failure: description_ = "failure(code: " + std::to_string(code_) + ")"; break;
    case Case::apiDisabled: description_ = "apiDisabled"; break;
    case Case::cannotComplete: description_ = "cannotComplete"; break;
    case Case::noValue: description_ = "noValue"; break;
    case Case::unsupported: description_ = "unsupported"; break;
    case Case::invalidElement: description_ = "invalidElement"; break;
    }
}

TextFocusAXError TextFocusAXError::fromCode(std::int32_t code) {
    switch (code) {
    case codeAPIDisabled: return apiDisabled();
    case codeCannotComplete: return cannotComplete();
    case codeNoValue: return noValue();
    case codeAttributeUnsupported:
    case codeActionUnsupported:
    case codeNotificationUnsupported:
    case codeNotImplemented:
    case codeParameterizedAttributeUnsupported: return unsupported();
    case codeInvalidUIElement:
    case codeInvalidUIElementObserver: return invalidElement();
    default: return failure(code);
    }
}

std::string TextFocusAXError::description() const { return description_; }

} // namespace druvel::input
