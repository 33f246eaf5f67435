#include "platform/LogSink.h"

#include <atomic>
#include <cstdio>

namespace druvel::platform {

namespace {

std::atomic<bool> verboseLog{false};

} // namespace

void setStandardErrorLogVerbose(bool verbose) { verboseLog.store(verbose, std::memory_order_relaxed); }

bool standardErrorLogVerbose() { return verboseLog.load(std::memory_order_relaxed); }

LogSink standardErrorLog(std::string_view category) {
    return [category = std::string(category)](LogLevel level, const std::string& line) {
        if (level == LogLevel::debug || (level == LogLevel::info && !standardErrorLogVerbose())) {
            return;
        }
        std::fprintf(stderr, "[dev.druvel.host:%s] %s%s\n", category.c_str(),
                     level == LogLevel::error ? "error: " : "", line.c_str());
    };
}

} // namespace druvel::platform
