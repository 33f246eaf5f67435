#pragma once

// Readable gtest output for the platform's error values.

#include "platform/JsonDecodingError.h"
#include "platform/JsonEncodingError.h"

#include <ostream>

namespace druvel::platform {

inline void PrintTo(const JsonDecodingError& error, std::ostream* out) {
    *out << error.description();
}
inline void PrintTo(const JsonEncodingError& error, std::ostream* out) {
    *out << error.description();
}

} // namespace druvel::platform
