#pragma once

#include "hostcore/TextFocusMonitoring.h"

namespace druvel::input {

// Text focus switched off (the accessibility bus cannot be reached): the three operations do
// nothing and no report is ever sent.
class DisabledTextFocusMonitor final : public hostcore::TextFocusMonitoring {
public:
    void start(const protocol::DisplayInfo&, std::function<void(const protocol::TextInputFocus&)>) override {}
    void updateDisplay(const protocol::DisplayInfo&) override {}
    void stop() override {}
};

} // namespace druvel::input
