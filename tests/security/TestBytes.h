#pragma once

#include "platform/Bytes.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace druvel::security::testbytes {

// Bytes of a hex text (whitespace ignored), for writing published vectors as they are printed.
inline Bytes fromHex(std::string_view text) {
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not a hex digit");
    };
    Bytes bytes;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == ':') {
            continue;
        }
        const int value = nibble(c);
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    if (high >= 0) {
        throw std::invalid_argument("odd number of hex digits");
    }
    return bytes;
}

inline Bytes fromText(std::string_view text) { return Bytes(text.begin(), text.end()); }

} // namespace druvel::security::testbytes
