#include "platform/JsonWriter.h"

#include "platform/Base64.h"
#include "platform/Utf8.h"

#include <cmath>
#include <stdexcept>

namespace druvel::platform {

namespace {

// 2^53: from here on not every whole number is a double, and the encoder switches to exponent form.
constexpr double plainUpperBound = 9007199254740992.0;
constexpr double plainLowerBound = 1e-4;

void appendDouble(std::string& out, double number) {
    const double magnitude = std::fabs(number);
    const bool plain =
        magnitude == 0.0 || (magnitude >= plainLowerBound && magnitude < plainUpperBound);
    // Shortest round-trip digits in the chosen notation. Plain notation of a whole number has no
    // fraction part at all, so 2.0 comes out as "2". Scientific notation writes "1e-05", "1e+16".
    char buffer[32];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, number,
                      plain ? std::chars_format::fixed : std::chars_format::scientific);
    out.append(buffer, result.ptr);
}

} // namespace

void JsonWriter::usable() const {
    if (failed_) {
        throw std::logic_error("JsonWriter used after it refused a value");
    }
}

std::string JsonWriter::nextPath() const {
    std::string path;
    for (const Level& level : stack_) {
        if (level.isObject) {
            if (!level.awaitingValue && &level == &stack_.back()) {
                break; // between members: the object itself
            }
            if (!path.empty()) {
                path.push_back('.');
            }
            path += level.key;
        } else {
            // The open element of an enclosing array is its last one; at the top of the stack the
            // next value would be a new one.
            const std::size_t index = &level == &stack_.back() ? level.count : level.count - 1;
            // Appended piece by piece: GCC 12 at -O2 takes `"[" + std::to_string(index)` for a copy
            // of an unbounded size (-Wstringop-overflow), a known false positive of its string
            // concatenation.
            path.push_back('[');
            path += std::to_string(index);
            path.push_back(']');
        }
    }
    return path;
}

void JsonWriter::refuse(std::string message) {
    const std::string path = nextPath();
    failed_ = true;
    throw JsonEncodingError(JsonEncodingError::Case::invalidValue, path, std::move(message));
}

void JsonWriter::beforeValue() {
    usable();
    if (stack_.empty()) {
        if (rootWritten_) {
            throw std::logic_error("a JSON document holds a single top-level value");
        }
        return;
    }
    Level& level = stack_.back();
    if (level.isObject) {
        if (!level.awaitingValue) {
            throw std::logic_error("a value inside an object needs a key first");
        }
        level.awaitingValue = false;
    } else {
        if (level.count > 0) {
            out_.push_back(',');
        }
        ++level.count;
    }
}

void JsonWriter::afterValue() {
    if (stack_.empty()) {
        rootWritten_ = true;
    }
}

JsonWriter& JsonWriter::token(std::string_view text) {
    beforeValue();
    out_.append(text);
    afterValue();
    return *this;
}

JsonWriter& JsonWriter::beginObject() {
    beforeValue();
    out_.push_back('{');
    stack_.push_back(Level{true, false, 0, {}});
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    usable();
    if (stack_.empty() || !stack_.back().isObject) {
        throw std::logic_error("endObject without an open object");
    }
    if (stack_.back().awaitingValue) {
        throw std::logic_error("endObject after a key without its value");
    }
    stack_.pop_back();
    out_.push_back('}');
    afterValue();
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    beforeValue();
    out_.push_back('[');
    stack_.push_back(Level{false, false, 0, {}});
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    usable();
    if (stack_.empty() || stack_.back().isObject) {
        throw std::logic_error("endArray without an open array");
    }
    stack_.pop_back();
    out_.push_back(']');
    afterValue();
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    usable();
    if (stack_.empty() || !stack_.back().isObject) {
        throw std::logic_error("key outside an object");
    }
    Level& level = stack_.back();
    if (level.awaitingValue) {
        throw std::logic_error("key after a key without its value");
    }
    if (!isValidUtf8(name)) {
        refuse("The key is not valid UTF-8.");
    }
    if (level.count > 0) {
        out_.push_back(',');
    }
    appendString(name);
    out_.push_back(':');
    ++level.count;
    level.awaitingValue = true;
    level.key.assign(name);
    return *this;
}

JsonWriter& JsonWriter::null() { return token("null"); }

JsonWriter& JsonWriter::value(bool flag) { return token(flag ? "true" : "false"); }

JsonWriter& JsonWriter::value(double number) {
    usable();
    if (std::isnan(number)) {
        refuse("NaN cannot be written in JSON.");
    }
    if (std::isinf(number)) {
        refuse("Infinity cannot be written in JSON.");
    }
    beforeValue();
    appendDouble(out_, number);
    afterValue();
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    usable();
    if (!isValidUtf8(text)) {
        refuse("The string is not valid UTF-8.");
    }
    beforeValue();
    appendString(text);
    afterValue();
    return *this;
}

JsonWriter& JsonWriter::value(ByteView bytes) {
    const std::string text = base64Encode(bytes);
    return value(std::string_view(text));
}

JsonWriter& JsonWriter::value(const Uuid& uuid) {
    const std::string text = uuid.text();
    return value(std::string_view(text));
}

JsonWriter& JsonWriter::value(Date date) { return value(date.sinceReferenceDate); }

void JsonWriter::appendString(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out_.push_back('"');
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out_ += "\\\"";
            break;
        case '\\':
            out_ += "\\\\";
            break;
        case '/':
            out_ += "\\/";
            break;
        case '\b':
            out_ += "\\b";
            break;
        case '\f':
            out_ += "\\f";
            break;
        case '\n':
            out_ += "\\n";
            break;
        case '\r':
            out_ += "\\r";
            break;
        case '\t':
            out_ += "\\t";
            break;
        default:
            if (byte < 0x20) {
                out_ += "\\u00";
                out_.push_back(hex[byte >> 4]);
                out_.push_back(hex[byte & 0x0F]);
            } else {
                out_.push_back(c);
            }
        }
    }
    out_.push_back('"');
}

std::string JsonWriter::take() {
    usable();
    if (!complete()) {
        throw std::logic_error("take() before the JSON document is complete");
    }
    std::string result = std::move(out_);
    out_.clear();
    stack_.clear();
    rootWritten_ = false;
    return result;
}

} // namespace druvel::platform
