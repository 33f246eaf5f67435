#pragma once

// Strict decoding of JSON documents into records.
//
// Parsing is done by nlohmann::json; JsonReader walks the parsed value and converts it field by
// field, with the rules that stored records and peers rely on:
//
// - A required key that is missing is keyNotFound; one whose value is null is valueNotFound.
//   optional() gives nothing for a missing key and for null alike.
// - Keys the record does not know are ignored.
// - A value of the wrong JSON type is typeMismatch. Numbers are converted only when they fit:
//   integers accept JSON integers in the target's range and whole-number floats in range (so 3.0
//   is 3 but 3.5 and 70000 for a uint16 are dataCorrupted).
// - Bytes are standard padded base64 text (strict, see base64Decode), Uuid the canonical text in
//   either case, Date a number of seconds since 2001-01-01 00:00:00 UTC.
// - Every error names the offending value by its path from the root and carries no partial value.
//
// A record decodes itself with a static member function; nested records then decode with
// required<T>/optional<T>, and anything else with a decode function passed in:
//
//   struct DisplayPoint {
//       double x = 0, y = 0;
//       static DisplayPoint decodeJson(const platform::JsonReader& json) {
//           return {json.required<double>("x"), json.required<double>("y")};
//       }
//   };
//   struct DisplayRect {
//       DisplayPoint origin; DisplaySize size;
//       static DisplayRect decodeJson(const platform::JsonReader& json) {
//           return {json.required<DisplayPoint>("origin"), json.required<DisplaySize>("size")};
//       }
//   };
//   ...
//   auto kind = json.required("kind", decodeHostAddressKind); // HostAddressKind (const
//   JsonReader&) auto rect = platform::decodeJsonText<DisplayRect>(text);  // parse, then decode
//   the root
//
// A decode function reports its own failures through JsonReader::fail, which fills in the path:
//
//   HostAddressKind decodeHostAddressKind(const platform::JsonReader& json) {
//       if (auto kind = hostAddressKindFromRaw(json.decode<std::uint8_t>())) return *kind;
//       json.fail(platform::JsonDecodingError::Case::dataCorrupted, "Unknown host address kind.");
//   }

#include "platform/Bytes.h"
#include "platform/Date.h"
#include "platform/JsonDecodingError.h"
#include "platform/Saturating.h"
#include "platform/Uuid.h"

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace druvel::platform {

// The deepest nesting of arrays and objects a parsed text may have; no document of ours comes near
// it. Deeper ones are refused before parsing: copying, comparing or writing such a value recurses
// once a level and would run out of stack.
inline constexpr std::size_t jsonNestingLimit = 64;

// Parses one complete JSON text (UTF-8, optional leading byte order mark, surrounding whitespace
// allowed). Anything else after the value, invalid UTF-8, a lone surrogate escape, a number
// beyond the range of a double or arrays and objects nested deeper than jsonNestingLimit is
// dataCorrupted at the root. "\/" reads as "/".
nlohmann::json parseJson(std::string_view text);
nlohmann::json parseJson(ByteView bytes);

class JsonReader;

// A record type that decodes itself: static T decodeJson(const JsonReader&).
template <class T>
concept JsonDecodableRecord = requires(const JsonReader& reader) {
    { T::decodeJson(reader) } -> std::same_as<T>;
};

// A view of one value inside a parsed document, together with its path from the root. Cheap to
// copy. It does not own the document: keep the nlohmann::json alive while readers of it are used.
class JsonReader {
public:
    // The reader of a document's root. Implicit, so a decodeJson(const JsonReader&) function can
    // be called with a parsed nlohmann::json directly.
    JsonReader(const nlohmann::json& json) : json_(&json) {}
    JsonReader(const nlohmann::json& json, std::string path)
        : json_(&json), path_(std::move(path)) {}
    // A reader of a temporary would dangle.
    JsonReader(nlohmann::json&&) = delete;
    JsonReader(nlohmann::json&&, std::string) = delete;

    const nlohmann::json& json() const noexcept { return *json_; }
    const std::string& path() const noexcept { return path_; }
    bool isNull() const noexcept { return json_->is_null(); }

    // ---- This value ----

    // This value as T. T is one of: bool; an integer type of any width; double; std::string;
    // Bytes (base64 text); Uuid (text); Date (number); std::vector<U> of any of these (a JSON
    // array); or a record with a static decodeJson(const JsonReader&). null is valueNotFound.
    template <class T>
    T decode() const;

    // This value (a JSON array) decoded element by element, with T or with decodeElement(reader).
    template <class T>
    std::vector<T> decodeArray() const;
    template <class F>
    auto decodeArray(F&& decodeElement) const;

    // Throws a JsonDecodingError of the given case naming this value's path: for decode functions
    // that find a value they cannot accept (an unknown raw value, say).
    [[noreturn]] void fail(JsonDecodingError::Case errorCase, std::string message) const;

    // ---- This value as an object ----

    // Throws typeMismatch (valueNotFound for null) unless this value is an object. The accessors
    // below check this themselves; call it where a record has no required key to read.
    void requireObject() const;

    // True when the object has the key, whatever its value (null included).
    bool contains(std::string_view key) const;

    // The value under a required key: keyNotFound when missing, valueNotFound when null.
    JsonReader member(std::string_view key) const;
    // The value under an optional key: nothing when missing or null.
    std::optional<JsonReader> optionalMember(std::string_view key) const;

    template <class T>
    T required(std::string_view key) const {
        return member(key).decode<T>();
    }

    template <class T>
    std::optional<T> optional(std::string_view key) const {
        if (auto value = optionalMember(key)) {
            return value->decode<T>();
        }
        return std::nullopt;
    }

    // The same with a decode function (const JsonReader&) -> value, for types that cannot carry a
    // static decodeJson (enumerations, variants) or need extra checks.
    template <class F>
    auto required(std::string_view key, F&& decodeValue) const {
        return std::forward<F>(decodeValue)(member(key));
    }

    template <class F>
    auto optional(std::string_view key, F&& decodeValue) const
        -> std::optional<std::decay_t<std::invoke_result_t<F, const JsonReader&>>> {
        if (auto value = optionalMember(key)) {
            return std::forward<F>(decodeValue)(*value);
        }
        return std::nullopt;
    }

    // ---- This value as an array ----

    // Throws typeMismatch (valueNotFound for null) unless this value is an array.
    void requireArray() const;
    std::size_t size() const;                    // number of elements; requires an array
    JsonReader element(std::size_t index) const; // requires an array and index < size()

private:
    [[noreturn]] void failType(std::string_view expected) const;
    std::string childPath(std::string_view key) const;

    bool decodeBool() const;
    double decodeDouble() const;
    std::string decodeString() const;
    Bytes decodeBytes() const;
    Uuid decodeUuid() const;
    Date decodeDate() const;
    std::int64_t decodeSigned(std::int64_t min, std::int64_t max, std::string_view typeName) const;
    std::uint64_t decodeUnsigned(std::uint64_t max, std::string_view typeName) const;

    template <class T>
    static constexpr std::string_view integerName();

    const nlohmann::json* json_;
    std::string path_;
};

// Parses text and decodes its root as T (see JsonReader::decode).
template <class T>
T decodeJsonText(std::string_view text) {
    const nlohmann::json document = parseJson(text);
    return JsonReader(document).decode<T>();
}

template <class T>
T decodeJsonText(ByteView bytes) {
    const nlohmann::json document = parseJson(bytes);
    return JsonReader(document).decode<T>();
}

// ---- Implementation details below ----

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class U, class A>
struct IsVector<std::vector<U, A>> : std::true_type {};
template <class>
inline constexpr bool alwaysFalse = false;
} // namespace detail

template <class T>
constexpr std::string_view JsonReader::integerName() {
    constexpr bool isSigned = std::is_signed_v<T>;
    switch (sizeof(T)) {
    case 1:
        return isSigned ? "int8" : "uint8";
    case 2:
        return isSigned ? "int16" : "uint16";
    case 4:
        return isSigned ? "int32" : "uint32";
    default:
        return isSigned ? "int64" : "uint64";
    }
}

template <class T>
T JsonReader::decode() const {
    if constexpr (std::same_as<T, bool>) {
        return decodeBool();
    } else if constexpr (Integer<T>) {
        static_assert(sizeof(T) <= 8);
        if constexpr (std::is_signed_v<T>) {
            return static_cast<T>(decodeSigned(std::numeric_limits<T>::min(),
                                               std::numeric_limits<T>::max(), integerName<T>()));
        } else {
            return static_cast<T>(decodeUnsigned(std::numeric_limits<T>::max(), integerName<T>()));
        }
    } else if constexpr (std::same_as<T, double>) {
        return decodeDouble();
    } else if constexpr (std::same_as<T, std::string>) {
        return decodeString();
    } else if constexpr (std::same_as<T, Bytes>) {
        return decodeBytes();
    } else if constexpr (std::same_as<T, Uuid>) {
        return decodeUuid();
    } else if constexpr (std::same_as<T, Date>) {
        return decodeDate();
    } else if constexpr (detail::IsVector<T>::value) {
        return decodeArray<typename T::value_type>();
    } else if constexpr (JsonDecodableRecord<T>) {
        return T::decodeJson(*this);
    } else {
        static_assert(
            detail::alwaysFalse<T>,
            "no JSON decoding for this type: give it a static decodeJson(const JsonReader&) "
            "or pass a decode function");
    }
}

template <class T>
std::vector<T> JsonReader::decodeArray() const {
    return decodeArray([](const JsonReader& element) { return element.decode<T>(); });
}

template <class F>
auto JsonReader::decodeArray(F&& decodeElement) const {
    using Element = std::decay_t<std::invoke_result_t<F&, const JsonReader&>>;
    const std::size_t count = size();
    std::vector<Element> result;
    result.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        result.push_back(decodeElement(element(i)));
    }
    return result;
}

} // namespace druvel::platform
