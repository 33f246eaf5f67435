#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace druvel::platform {

enum class LogLevel { debug, info, error };

// Where a component writes its log lines. Each component takes one, so tests can read the exact
// lines; the default writes info and error lines to standard error with the category in front.
using LogSink = std::function<void(LogLevel level, const std::string& line)>;

LogSink standardErrorLog(std::string_view category);

} // namespace druvel::platform
