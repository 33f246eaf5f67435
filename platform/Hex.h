#pragma once

#include "platform/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace druvel::platform {

enum class HexCase { lower, upper };

// Two hexadecimal digits per byte, lowercase unless asked otherwise, no separators ("" for no bytes).
std::string hexEncode(ByteView bytes, HexCase letters = HexCase::lower);

// Appends the two digits of one byte.
void appendHexByte(std::string& text, std::uint8_t byte, HexCase letters = HexCase::lower);

// The value of one hexadecimal digit, upper- or lowercase; -1 for any other character.
int hexDigitValue(char c) noexcept;

// Strict inverse of hexEncode: an even number of hexadecimal digits, upper- or lowercase, nothing
// else (no spaces, no "0x"). Empty for any other text.
std::optional<Bytes> hexDecode(std::string_view text);

} // namespace druvel::platform
