#include "platform/JsonDecodingError.h"

namespace druvel::platform {

namespace {

// The text in double quotes with '"' and '\' escaped, as a case value is shown.
void appendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    out.push_back('"');
}

} // namespace

JsonDecodingError::JsonDecodingError(Case errorCase, std::string path, std::string message)
    : errorCase_(errorCase), path_(std::move(path)), message_(std::move(message)) {
    description_ = caseName(errorCase_);
    description_ += "(path: ";
    appendQuoted(description_, path_);
    description_ += ", message: ";
    appendQuoted(description_, message_);
    description_ += ")";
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
