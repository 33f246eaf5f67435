#pragma once

#include "app/input/AXTextFocusMonitor.h"
#include "hostcore/TextFocusMonitoring.h"
#include "platform/LogSink.h"

#include <chrono>
#include <memory>

namespace druvel::input {

// How long the host waits for the accessibility bus at start-up.
inline constexpr std::chrono::milliseconds accessibilityBusDeadline{3000};

// The text-focus monitor of the host: AT-SPI2 when the accessibility bus answers within
// `deadline`, else a DisabledTextFocusMonitor, with one log line saying so. `displayBounds`
// absent: RandR bounds of the X display when it can be read, else each session's display
// information.
std::shared_ptr<hostcore::TextFocusMonitoring>
makeSystemTextFocusMonitor(platform::LogSink log = platform::standardErrorLog("textfocus"),
                           std::chrono::milliseconds deadline = accessibilityBusDeadline,
                           AXTextFocusMonitor::DisplayBounds displayBounds = {});

} // namespace druvel::input
