#pragma once

#include "protocol/CursorMessages.h"
#include "protocol/DisplayInfo.h"

#include <functional>

namespace druvel::hostcore {

// Reports the focused text field (kind, frame and caret) relative to a display. Updates arrive on
// the monitor's own queue.
class TextFocusMonitoring {
public:
    virtual ~TextFocusMonitoring() = default;

    virtual void start(const protocol::DisplayInfo& display,
                       std::function<void(const protocol::TextInputFocus&)> onUpdate) = 0;
    virtual void updateDisplay(const protocol::DisplayInfo& display) = 0;
    // No update is delivered after it returns.
    virtual void stop() = 0;
};

} // namespace druvel::hostcore
