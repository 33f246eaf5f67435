#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace druvel::addresses {

enum class LogLevel { debug, info, error };

// Where the announcer writes its log lines; tests read them. The default writes info and error
// lines to standard error with the category in front.
using LogSink = std::function<void(LogLevel level, const std::string& line)>;

LogSink standardErrorLog(std::string_view category);

} // namespace druvel::addresses
