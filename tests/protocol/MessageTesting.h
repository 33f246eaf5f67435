#pragma once

// Helpers for the session message and video metadata tests: hex byte strings, payload encode and
// decode through a fresh writer or reader, and WireError expectations.

#include "platform/Bytes.h"
#include "protocol/WireError.h"
#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace druvel::protocol {
namespace {

// "04 03 0A" or "04030A" -> bytes; spaces and line breaks are ignored.
inline Bytes hexBytes(std::string_view text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    int high = -1;
    for (const char c : text) {
        if (c == ' ' || c == '\n') {
            continue;
        }
        const int value = nibble(c);
        if (value < 0) {
            throw std::invalid_argument("bad hex text");
        }
        if (high < 0) {
            high = value;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    if (high >= 0) {
        throw std::invalid_argument("odd hex text");
    }
    return out;
}

inline std::string toHex(ByteView bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            text.push_back(' ');
        }
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0xF]);
    }
    return text;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// A payload alone, as the message codec would write it after the type code.
template <class T>
Bytes encodePayload(const T& value) {
    WireWriter writer(64, 262144, "message");
    value.encode(writer);
    return writer.finish();
}

template <class T>
T decodePayload(ByteView bytes) {
    WireReader reader(bytes);
    return T::decode(reader);
}

// Runs `action` and checks that it throws exactly `expected`.
inline void expectWireError(const std::function<void()>& action, const WireError& expected) {
    try {
        action();
        ADD_FAILURE() << "expected " << expected.description() << ", nothing was thrown";
    } catch (const WireError& error) {
        EXPECT_EQ(error, expected) << "got " << error.description() << ", expected " << expected.description();
    }
}

// The payload's exact bytes, both ways: the value encodes to them and they decode to the value.
template <class T>
void expectGolden(const T& value, const Bytes& golden) {
    EXPECT_EQ(toHex(encodePayload(value)), toHex(golden));
    EXPECT_EQ(decodePayload<T>(golden), value);
}

// One row of a table of refused payloads.
struct DecodeFailure {
    const char* name;
    Bytes bytes;
    std::function<void(ByteView)> decode;
    WireError expected;
};

template <class T>
std::function<void(ByteView)> decoderOf() {
    return [](ByteView bytes) { (void)decodePayload<T>(bytes); };
}

inline void expectDecodeFailures(std::initializer_list<DecodeFailure> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectWireError([&] { c.decode(c.bytes); }, c.expected);
    }
}

} // namespace
} // namespace druvel::protocol
