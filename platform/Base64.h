#pragma once

#include "platform/Bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace druvel::platform {

// Standard base64 (RFC 4648 section 4: A-Z a-z 0-9 + /) with "=" padding and no line breaks:
// every 3 bytes give 4 characters, so 32 bytes give 44 characters ending in one "=".
std::string base64Encode(ByteView bytes);

// Strict inverse of base64Encode. The text must be a multiple of 4 characters of the standard
// alphabet, with one or two "=" only at the very end, and the unused bits before the padding must
// be zero (so every byte string has exactly one accepted text). No whitespace, no line breaks, no
// URL-safe alphabet, no missing padding. Empty for any other text. "" decodes to no bytes.
std::optional<Bytes> base64Decode(std::string_view text);

} // namespace druvel::platform
