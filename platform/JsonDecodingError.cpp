#include "platform/JsonDecodingError.h"

#include "platform/JsonErrorText.h"

namespace druvel::platform {

JsonDecodingError::JsonDecodingError(Case errorCase, std::string path, std::string message)
    : errorCase_(errorCase), path_(std::move(path)), message_(std::move(message)) {
    description_ = describeJsonError(caseName(errorCase_), path_, message_);
}

std::string_view JsonDecodingError::caseName(Case errorCase) noexcept {
    switch (errorCase) {
    case Case::typeMismatch:
        return "typeMismatch";
    case Case::valueNotFound:
        return "valueNotFound";
    case Case::keyNotFound:
        return "keyNotFound";
    case Case::dataCorrupted:
        return "dataCorrupted";
    }
    return "unknown";
}

} // namespace druvel::platform
