#pragma once

#include "platform/Bytes.h"

#include <string_view>

namespace druvel::platform {

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates (U+D800..U+DFFF),
// nothing above U+10FFFF, no stray continuation bytes and no truncated sequences.
bool isValidUtf8(ByteView bytes) noexcept;
bool isValidUtf8(std::string_view text) noexcept;

// The longest prefix of at most maxBytes bytes that ends on a character boundary.
// The input is assumed to be valid UTF-8.
std::string_view truncateUtf8(std::string_view text, std::size_t maxBytes) noexcept;

} // namespace druvel::platform
