#include "platform/JsonEncodingError.h"

#include "platform/JsonErrorText.h"

namespace druvel::platform {

JsonEncodingError::JsonEncodingError(Case errorCase, std::string path, std::string message)
    : errorCase_(errorCase), path_(std::move(path)), message_(std::move(message)) {
    description_ = describeJsonError(caseName(errorCase_), path_, message_);
}

std::string_view JsonEncodingError::caseName(Case errorCase) noexcept {
    switch (errorCase) {
    case Case::invalidValue:
        return "invalidValue";
    }
    return "unknown";
}

} // namespace druvel::platform
