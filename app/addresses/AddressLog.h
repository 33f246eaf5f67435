#pragma once

#include "platform/LogSink.h"

namespace druvel::addresses {

// The announcer writes its log lines through a sink; tests read them.
using platform::LogLevel;
using platform::LogSink;
using platform::standardErrorLog;

} // namespace druvel::addresses
