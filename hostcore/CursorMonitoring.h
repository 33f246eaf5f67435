#pragma once

#include "hostcore/CursorUpdate.h"
#include "protocol/DisplayInfo.h"
#include "protocol/InputSequence.h"

#include <functional>

namespace druvel::hostcore {

// Reports the pointer's position and shape for a client that draws the cursor itself. Both
// closures are called on the monitor's own queue.
class CursorMonitoring {
public:
    virtual ~CursorMonitoring() = default;

    // Begins monitoring the display: reports the current shape availability at once, then positions
    // and shapes as they change. A new start replaces the previous one.
    virtual void start(const protocol::DisplayInfo& display,
                       std::function<protocol::InputSequence()> lastApplied,
                       std::function<void(const CursorUpdate&)> onUpdate) = 0;
    // Continues on another display.
    virtual void updateDisplay(const protocol::DisplayInfo& display) = 0;
    // No update is delivered after it returns.
    virtual void stop() = 0;
};

} // namespace druvel::hostcore
