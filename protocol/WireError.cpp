#include "protocol/WireError.h"

#include "platform/QuotedText.h"

#include <utility>

namespace druvel::protocol {

using platform::quotedText;

WireError WireError::truncated(std::int64_t needed, std::int64_t available) {
    WireError error(Kind::truncated);
    error.needed_ = needed;
    error.available_ = available;
    error.describe();
    return error;
}

WireError WireError::invalidEnumValue(std::string type, std::uint64_t rawValue) {
    WireError error(Kind::invalidEnumValue);
    error.text_ = std::move(type);
    error.rawValue_ = rawValue;
    error.describe();
    return error;
}

WireError WireError::oversized(std::string field, std::int64_t length, std::int64_t limit) {
    WireError error(Kind::oversized);
    error.text_ = std::move(field);
    error.length_ = length;
    error.limit_ = limit;
    error.describe();
    return error;
}

WireError WireError::malformed(std::string message) {
    WireError error(Kind::malformed);
    error.text_ = std::move(message);
    error.describe();
    return error;
}

WireError WireError::invalidUTF8() {
    WireError error(Kind::invalidUTF8);
    error.describe();
    return error;
}

void WireError::describe() {
    switch (kind_) {
    case Kind::truncated:
        description_ = "truncated(needed: " + std::to_string(needed_) + ", available: " + std::to_string(available_) + ")";
        return;
    case Kind::invalidEnumValue:
        description_ = "invalidEnumValue(type: " + quotedText(text_) + ", rawValue: " + std::to_string(rawValue_) + ")";
        return;
    case Kind::oversized:
        description_ = "oversized(field: " + quotedText(text_) + ", length: " + std::to_string(length_) +
                       ", limit: " + std::to_string(limit_) + ")";
        return;
    case Kind::malformed:
        description_ = "malformed(" + quotedText(text_) + ")";
        return;
    case Kind::invalidUTF8:
        description_ = "invalidUTF8";
        return;
    }
}

bool WireError::operator==(const WireError& other) const {
    return kind_ == other.kind_ && needed_ == other.needed_ && available_ == other.available_ &&
           rawValue_ == other.rawValue_ && length_ == other.length_ && limit_ == other.limit_ &&
           text_ == other.text_;
}

} // namespace druvel::protocol
