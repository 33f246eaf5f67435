#pragma once

#include "platform/LogSink.h"

namespace druvel::media {

// The capture and encode paths write their log lines through a sink ("capture", "encode").
using platform::LogLevel;
using platform::LogSink;
using platform::standardErrorLog;

} // namespace druvel::media
