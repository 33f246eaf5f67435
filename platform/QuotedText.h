#pragma once

#include <string>
#include <string_view>

namespace druvel::platform {

// A text value as it appears inside a description: in double quotes, with quotes, backslashes and
// control characters escaped ("\n", "\0", "\u{1B}", ...); everything else, UTF-8 included, as is.
std::string quotedText(std::string_view text);

} // namespace druvel::platform
