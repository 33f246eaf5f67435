#pragma once

#include "app/input/XcbConnection.h"
#include "protocol/DisplayID.h"
#include "protocol/Geometry.h"

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace druvel::input {

// The global bounds of each display from RandR monitors: a display's id is its monitor's first
// output. The monitor list is read once and again only after the server reports a screen, output
// or CRTC change, so a lookup costs no round trip. One connection of its own; any thread may call.
class RandrDisplayBounds {
public:
    // Throws X11Error when the display cannot be reached or has no RandR 1.5.
    explicit RandrDisplayBounds(const std::string& displayName = {});

    // Absent for a display that is not attached.
    std::optional<protocol::DisplayRect> bounds(protocol::DisplayID display);

private:
    void readPendingEvents();
    void loadMonitors();

    std::mutex lock_;
    XcbConnection connection_;
    std::uint8_t randrFirstEvent_ = 0;
    bool stale_ = true;
    std::unordered_map<std::uint32_t, protocol::DisplayRect> monitors_;
};

} // namespace druvel::input
