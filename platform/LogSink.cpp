#include "platform/LogSink.h"

#include <cstdio>

namespace druvel::platform {

LogSink standardErrorLog(std::string_view category) {
    return [category = std::string(category)](LogLevel level, const std::string& line) {
        if (level == LogLevel::debug) {
            return;
        }
        std::fprintf(stderr, "[dev.druvel.host:%s] %s%s\n", category.c_str(),
                     level == LogLevel::error ? "error: " : "", line.c_str());
    };
}

} // namespace druvel::platform
