#pragma once

#include <string>
#include <string_view>

namespace druvel::platform {

// The text form shared by the JSON errors: `caseName(path: "…", message: "…")`, with '"' and '\'
// escaped inside the quotes.
std::string describeJsonError(std::string_view caseName, std::string_view path, std::string_view message);

} // namespace druvel::platform
