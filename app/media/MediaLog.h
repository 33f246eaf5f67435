#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace druvel::media {

enum class LogLevel { debug, info, error };

// Where the capture and encode paths write their log lines. Each component takes one, so tests can
// read the exact lines; the default writes info and error lines to standard error with the
// category ("capture", "encode") in front.
using LogSink = std::function<void(LogLevel level, const std::string& line)>;

LogSink standardErrorLog(std::string_view category);

} // namespace druvel::media
