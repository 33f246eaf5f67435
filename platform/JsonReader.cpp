#include "platform/JsonReader.h"

#include "platform/Base64.h"
#include "platform/Utf8.h"

#include <cmath>
#include <utility>

namespace druvel::platform {

using Case = JsonDecodingError::Case;

namespace {

// Whether the arrays and objects of `text` nest at most `limit` deep, counting the brackets outside
// strings. Exact for valid JSON; for anything else the parser then reports the fault.
bool nestingWithin(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

} // namespace

nlohmann::json parseJson(std::string_view text) {
    if (!nestingWithin(text, jsonNestingLimit)) {
        throw JsonDecodingError(Case::dataCorrupted, "",
                                "The given data was not valid JSON (nested deeper than " +
                                    std::to_string(jsonNestingLimit) + " levels).");
    }
    try {
        // Strict: one value, nothing but whitespace after it, no comments.
        return nlohmann::json::parse(text.begin(), text.end(), nullptr, true, false);
    } catch (const nlohmann::json::parse_error& error) {
        // The parser's own message quotes the input around the error; it stays out of ours.
        throw JsonDecodingError(Case::dataCorrupted, "",
                                "The given data was not valid JSON (error at byte " +
                                    std::to_string(error.byte) + ").");
    } catch (const nlohmann::json::exception&) {
        // A number too large for a double ends up here.
        throw JsonDecodingError(Case::dataCorrupted, "",
                                "The given data was not valid JSON (number out of range).");
    }
}

nlohmann::json parseJson(ByteView bytes) {
    return parseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void JsonReader::fail(Case errorCase, std::string message) const {
    throw JsonDecodingError(errorCase, path_, std::move(message));
}

void JsonReader::failType(std::string_view expected) const {
    if (json_->is_null()) {
        fail(Case::valueNotFound, "Expected " + std::string(expected) + " but found null.");
    }
    fail(Case::typeMismatch, "Expected " + std::string(expected) + " but found " +
                                 std::string(json_->type_name()) + ".");
}

std::string JsonReader::childPath(std::string_view key) const {
    std::string path = path_;
    if (!path.empty()) {
        path.push_back('.');
    }
    path.append(key);
    return path;
}

void JsonReader::requireObject() const {
    if (!json_->is_object()) {
        failType("an object");
    }
}

bool JsonReader::contains(std::string_view key) const {
    requireObject();
    return json_->contains(key);
}

JsonReader JsonReader::member(std::string_view key) const {
    requireObject();
    const auto found = json_->find(key);
    if (found == json_->end()) {
        throw JsonDecodingError(Case::keyNotFound, childPath(key),
                                "No value for key '" + std::string(key) + "'.");
    }
    if (found->is_null()) {
        throw JsonDecodingError(Case::valueNotFound, childPath(key),
                                "Key '" + std::string(key) + "' holds null.");
    }
    return JsonReader(*found, childPath(key));
}

std::optional<JsonReader> JsonReader::optionalMember(std::string_view key) const {
    requireObject();
    const auto found = json_->find(key);
    if (found == json_->end() || found->is_null()) {
        return std::nullopt;
    }
    return JsonReader(*found, childPath(key));
}

void JsonReader::requireArray() const {
    if (!json_->is_array()) {
        failType("an array");
    }
}

std::size_t JsonReader::size() const {
    requireArray();
    return json_->size();
}

JsonReader JsonReader::element(std::size_t index) const {
    requireArray();
    if (index >= json_->size()) {
        fail(Case::valueNotFound,
             "Index " + std::to_string(index) + " is past the end of the array.");
    }
    return JsonReader((*json_)[index], path_ + "[" + std::to_string(index) + "]");
}

bool JsonReader::decodeBool() const {
    if (!json_->is_boolean()) {
        failType("a boolean");
    }
    return json_->get<bool>();
}

double JsonReader::decodeDouble() const {
    if (!json_->is_number()) {
        failType("a number");
    }
    const double value = json_->get<double>();
    if (!std::isfinite(value)) {
        // Only possible for a value built in memory; the parser refuses such numbers.
        fail(Case::dataCorrupted, "The number is not finite.");
    }
    return value;
}

std::string JsonReader::decodeString() const {
    if (!json_->is_string()) {
        failType("a string");
    }
    const auto& text = json_->get_ref<const std::string&>();
    if (!isValidUtf8(text)) {
        // Only possible for a value built in memory; the parser validates what it reads.
        fail(Case::dataCorrupted, "The string is not valid UTF-8.");
    }
    return text;
}

Bytes JsonReader::decodeBytes() const {
    if (!json_->is_string()) {
        failType("a base64 string");
    }
    auto bytes = base64Decode(json_->get_ref<const std::string&>());
    if (!bytes) {
        fail(Case::dataCorrupted, "Encountered data that is not valid base64.");
    }
    return std::move(*bytes);
}

Uuid JsonReader::decodeUuid() const {
    if (!json_->is_string()) {
        failType("a UUID string");
    }
    const auto uuid = Uuid::parse(json_->get_ref<const std::string&>());
    if (!uuid) {
        fail(Case::dataCorrupted, "Attempted to decode a UUID from invalid UUID text.");
    }
    return *uuid;
}

Date JsonReader::decodeDate() const {
    if (!json_->is_number()) {
        failType("a number");
    }
    return Date{decodeDouble()};
}

std::int64_t JsonReader::decodeSigned(std::int64_t min, std::int64_t max,
                                      std::string_view typeName) const {
    if (json_->is_number_unsigned()) {
        const auto value = json_->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(max)) {
            return static_cast<std::int64_t>(value);
        }
    } else if (json_->is_number_integer()) {
        const auto value = json_->get<std::int64_t>();
        if (value >= min && value <= max) {
            return value;
        }
    } else if (json_->is_number_float()) {
        if (const auto value = exactInteger<std::int64_t>(json_->get<double>());
            value && *value >= min && *value <= max) {
            return *value;
        }
    } else {
        failType(typeName);
    }
    fail(Case::dataCorrupted,
         "Number " + json_->dump() + " does not fit in " + std::string(typeName) + ".");
}

std::uint64_t JsonReader::decodeUnsigned(std::uint64_t max, std::string_view typeName) const {
    if (json_->is_number_unsigned()) {
        const auto value = json_->get<std::uint64_t>();
        if (value <= max) {
            return value;
        }
    } else if (json_->is_number_integer()) {
        // A signed integer here is negative (the parser stores non-negative ones as unsigned), but
        // values built in memory may be non-negative too.
        const auto value = json_->get<std::int64_t>();
        if (value >= 0 && static_cast<std::uint64_t>(value) <= max) {
            return static_cast<std::uint64_t>(value);
        }
    } else if (json_->is_number_float()) {
        if (const auto value = exactInteger<std::uint64_t>(json_->get<double>());
            value && *value <= max) {
            return *value;
        }
    } else {
        failType(typeName);
    }
    fail(Case::dataCorrupted,
         "Number " + json_->dump() + " does not fit in " + std::string(typeName) + ".");
}

} // namespace druvel::platform
