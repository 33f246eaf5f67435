#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace druvel::protocol {

// The one error of the session protocol's binary codec: every encoding and decoding failure throws
// it. Two errors are equal when their case and all their values are equal; description() (also
// what()) gives the case with its values, e.g. `truncated(needed: 4, available: 3)`.
class WireError : public std::exception {
public:
    enum class Kind {
        // Fewer bytes remain than the item being read needs.
        truncated,
        // A byte that is none of an enumeration's raw values.
        invalidEnumValue,
        // A string or array above its limit, an input above the message limit, or a write that
        // would take the writer past its limit.
        oversized,
        // A bad flag or boolean byte, an unwritable varint, a failed allocation, a bad patch offset.
        malformed,
        // A string's bytes are not well-formed UTF-8.
        invalidUTF8,
    };

    static WireError truncated(std::int64_t needed, std::int64_t available);
    static WireError invalidEnumValue(std::string type, std::uint64_t rawValue);
    static WireError oversized(std::string field, std::int64_t length, std::int64_t limit);
    static WireError malformed(std::string message);
    static WireError invalidUTF8();

    Kind kind() const { return kind_; }
    // truncated
    std::int64_t needed() const { return needed_; }
    std::int64_t available() const { return available_; }
    // invalidEnumValue: the enumeration's name and the offending byte
    const std::string& type() const { return text_; }
    std::uint64_t rawValue() const { return rawValue_; }
    // oversized
    const std::string& field() const { return text_; }
    std::int64_t length() const { return length_; }
    std::int64_t limit() const { return limit_; }
    // malformed
    const std::string& message() const { return text_; }

    std::string description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const WireError& other) const;

private:
    explicit WireError(Kind kind) : kind_(kind) {}
    void describe();

    Kind kind_;
    std::int64_t needed_ = 0;
    std::int64_t available_ = 0;
    std::uint64_t rawValue_ = 0;
    std::int64_t length_ = 0;
    std::int64_t limit_ = 0;
    std::string text_; // type, field or message, by case
    std::string description_;
};

} // namespace druvel::protocol
