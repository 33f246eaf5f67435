#pragma once

#include "protocol/DisplayInfo.h"

#include <functional>
#include <vector>

namespace druvel::hostcore {

// The host's displays as the controller sees them: a cached list readable from any thread and one
// handler called after each refresh of that list.
class HostDisplayProviding {
public:
    virtual ~HostDisplayProviding() = default;

    virtual std::vector<protocol::DisplayInfo> currentDisplays() const = 0;
    // Replaces the handler; an empty function stops notifications.
    virtual void setChangeHandler(std::function<void()> handler) = 0;
};

} // namespace druvel::hostcore
