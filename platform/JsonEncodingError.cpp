#include "platform/JsonEncodingError.h"

namespace druvel::platform {

namespace {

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

JsonEncodingError::JsonEncodingError(Case errorCase, std::string path, std::string message)
    : errorCase_(errorCase), path_(std::move(path)), message_(std::move(message)) {
    description_ = caseName(errorCase_);
    description_ += "(path: ";
    appendQuoted(description_, path_);
    description_ += ", message: ";
    appendQuoted(description_, message_);
    description_ += ")";
}

std::string_view JsonEncodingError::caseName(Case errorCase) noexcept {
    switch (errorCase) {
    case Case::invalidValue:
        return "invalidValue";
    }
    return "unknown";
}

} // namespace druvel::platform
