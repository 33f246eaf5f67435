#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace druvel::platform {

enum class LogLevel { debug, info, error };

// Where a component writes its log lines. Each component takes one, so tests can read the exact
// lines; the default writes to standard error with the category in front.
using LogSink = std::function<void(LogLevel level, const std::string& line)>;

// The default sink of a category. It writes error lines always and info lines only while the
// standard-error log is verbose: an info line repeats what the interface already shows (every
// event line is also in the event log of the windows and of the console), so by default standard
// error carries only what adds something. Debug lines are never written.
LogSink standardErrorLog(std::string_view category);

// Whether standard-error logs also write info lines (the host's --verbose); off at start. Any thread.
void setStandardErrorLogVerbose(bool verbose);
bool standardErrorLogVerbose();

} // namespace druvel::platform
