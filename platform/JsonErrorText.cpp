#include "platform/JsonErrorText.h"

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

std::string describeJsonError(std::string_view caseName, std::string_view path, std::string_view message) {
    std::string text(caseName);
    text += "(path: ";
    appendQuoted(text, path);
    text += ", message: ";
    appendQuoted(text, message);
    text += ")";
    return text;
}

} // namespace druvel::platform
