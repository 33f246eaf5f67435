#pragma once

#include "platform/Bytes.h"

#include <string>
#include <string_view>

namespace druvel::platform {

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates (U+D800..U+DFFF),
// nothing above U+10FFFF, no stray continuation bytes and no truncated sequences.
bool isValidUtf8(ByteView bytes) noexcept;
bool isValidUtf8(std::string_view text) noexcept;

// The bytes read as UTF-8 that never fails: each maximal ill-formed subpart (the longest prefix of
// a would-be sequence that is still a valid start) becomes one U+FFFD, as the Unicode Standard
// recommends. So FF 41 reads as U+FFFD A, and E2 82 41 as U+FFFD A.
std::string decodeUtf8Replacing(ByteView bytes);

// The longest prefix of at most maxBytes bytes that ends on a character boundary.
// The input is assumed to be valid UTF-8.
std::string_view truncateUtf8(std::string_view text, std::size_t maxBytes) noexcept;

} // namespace druvel::platform
