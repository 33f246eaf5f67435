#pragma once

#include "platform/Bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace druvel::platform {

// Two lowercase hexadecimal digits per byte, no separators ("" for no bytes).
std::string hexEncode(ByteView bytes);

// Strict inverse of hexEncode: an even number of hexadecimal digits, upper- or lowercase, nothing
// else (no spaces, no "0x"). Empty for any other text.
std::optional<Bytes> hexDecode(std::string_view text);

} // namespace druvel::platform
