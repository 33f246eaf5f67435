#pragma once

// Writes JSON text byte for byte as the peers' standard JSON encoder does with its default
// settings, so that stored documents and anything compared or hashed as text come out identical.
//
// Output form:
// - Compact: no spaces, no newlines. Object keys appear in the order they are written (write them
//   in the record's declaration order).
// - Strings: '"' as \", '\' as \\, '/' as \/, control characters U+0000..U+001F as \b \f \n \r \t
//   where those exist and otherwise as \u00XX with lowercase hex digits (\u001f); everything else,
//   DEL and all non-ASCII text included, is written as raw UTF-8. Text that is not valid UTF-8 is
//   refused (JsonEncodingError).
// - Integers in decimal.
// - Doubles with the fewest significant digits that read back to the same double:
//     * 0 and every x with 1e-4 <= |x| < 2^53 in plain decimal notation, with no exponent and no
//       ".0" for whole numbers: 2.0 -> 2, -0.0 -> -0, 736257600.25 -> 736257600.25,
//       0.0001 -> 0.0001, 9007199254740991 -> 9007199254740991;
//     * every other finite x in exponent notation: significant digits, "e", the exponent's sign
//       and at least two exponent digits: 0.00001 -> 1e-05, 2^53 -> 9.007199254740992e+15,
//       1e300 -> 1e+300, 5e-324 -> 5e-324;
//     * NaN and infinities are refused (JsonEncodingError).
//   Dates and display geometry stay well inside the plain range.
// - true, false, null.
// - Bytes as standard padded base64 text (so its "/" appears as "\/"), Uuid as its upper-case
//   canonical text, Date as its seconds since the reference date (a double, as above).
//
// Records encode themselves with a member function, or with a free function found by argument-
// dependent lookup (for enumerations and variants):
//
//   void DisplayRect::encodeJson(platform::JsonWriter& json) const {
//       json.beginObject().field("origin", origin).field("size", size).endObject();
//   }
//   void encodeJson(platform::JsonWriter& json, HostAddressKind kind) {
//       json.value(rawValue(kind));
//   }
//
//   std::string text = platform::encodeJsonText(rect); // {"origin":{"x":0,"y":0},"size":{...}}
//
// Misuse (a value inside an object without a key, unbalanced ends, take() before the document is
// complete) throws std::logic_error.

#include "platform/Bytes.h"
#include "platform/Date.h"
#include "platform/JsonEncodingError.h"
#include "platform/Saturating.h"
#include "platform/Uuid.h"

#include <charconv>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace druvel::platform {

class JsonWriter;

// A record with a member encodeJson(JsonWriter&) const.
template <class T>
concept JsonEncodableRecord = requires(const T& value, JsonWriter& writer) {
    value.encodeJson(writer);
};

// A type without such a member that has a free encodeJson(JsonWriter&, const T&) found by
// argument-dependent lookup (enumerations, variants).
template <class T>
concept JsonEncodableByFunction =
    !JsonEncodableRecord<T> && requires(const T& value, JsonWriter& writer) {
    encodeJson(writer, value);
};

// Element types written as JSON arrays when held in a std::vector: all but bytes, since a
// vector of bytes is Bytes (base64 text).
template <class T>
concept JsonArrayElement = !std::same_as<T, std::uint8_t>;

class JsonWriter {
public:
    JsonWriter() = default;

    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();

    // The next key of the current object; the value follows with value(), beginObject() etc.
    JsonWriter& key(std::string_view name);

    JsonWriter& null();
    JsonWriter& value(bool flag);
    JsonWriter& value(double number);
    JsonWriter& value(std::string_view text);
    JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(ByteView bytes); // base64 text
    JsonWriter& value(const Bytes& bytes) { return value(ByteView(bytes)); }
    JsonWriter& value(const Uuid& uuid);
    JsonWriter& value(Date date);

    template <Integer T>
    JsonWriter& value(T number) {
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
        return token(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
    }

    // A float would be written with the digits of its widened double (0.1f -> 0.10000000149011612);
    // convert deliberately. A char is text or a number only by intent; convert deliberately.
    JsonWriter& value(float) = delete;
    JsonWriter& value(char) = delete;

    template <JsonEncodableRecord T>
    JsonWriter& value(const T& record) {
        record.encodeJson(*this);
        return *this;
    }

    template <JsonEncodableByFunction T>
    JsonWriter& value(const T& item) {
        encodeJson(*this, item);
        return *this;
    }

    // A JSON array of the elements. (Bytes, a vector of uint8_t, is base64 text instead.)
    template <JsonArrayElement T>
    JsonWriter& value(const std::vector<T>& elements) {
        beginArray();
        for (const auto& element : elements) {
            value(element);
        }
        return endArray();
    }

    // null when absent.
    template <class T>
    JsonWriter& value(const std::optional<T>& item) {
        return item ? value(*item) : null();
    }

    // key(name) then value(item).
    template <class T>
    JsonWriter& field(std::string_view name, const T& item) {
        key(name);
        return value(item);
    }

    // The key and value only when the value is present; nothing at all when it is absent.
    template <class T>
    JsonWriter& fieldIfPresent(std::string_view name, const std::optional<T>& item) {
        return item ? field(name, *item) : *this;
    }

    // True once exactly one top-level value has been written completely.
    bool complete() const noexcept { return rootWritten_ && stack_.empty() && !failed_; }

    // The finished document; the writer is empty and reusable afterwards. Throws std::logic_error
    // unless complete().
    std::string take();

private:
    struct Level {
        bool isObject = false;
        bool awaitingValue = false; // object: a key has been written, its value has not
        std::size_t count = 0;      // members or elements written so far
        std::string key;            // object: the current key, for error paths
    };

    JsonWriter& token(std::string_view text); // a complete scalar, written verbatim
    void beforeValue();
    void afterValue();
    void usable() const;
    [[noreturn]] void refuse(std::string message);
    std::string nextPath() const;
    void appendString(std::string_view text);

    std::string out_;
    std::vector<Level> stack_;
    bool rootWritten_ = false;
    bool failed_ = false;
};

// The JSON text of one value (see JsonWriter::value).
template <class T>
std::string encodeJsonText(const T& item) {
    JsonWriter writer;
    writer.value(item);
    return writer.take();
}

} // namespace druvel::platform
