#pragma once

#include "protocol/DisplayID.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace druvel::input {

// One monitor of an X screen as RandR 1.5 lists it. Its display id is the first output of the
// monitor, or the monitor's name atom when it has no output; every area that names displays
// (capture, pointer geometry, the display list) derives it here, so the ids agree.
struct RandrMonitor {
    protocol::DisplayID id;
    xcb_atom_t nameAtom = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;  // pixels
    std::int32_t height = 0; // pixels
    bool primary = false;
    std::vector<xcb_randr_output_t> outputs;

    bool operator==(const RandrMonitor&) const = default;
};

// The active monitors of the screen whose root is `root`, in the server's order. Absent when the
// server has no RandR or the request fails.
std::optional<std::vector<RandrMonitor>> readRandrMonitors(xcb_connection_t* connection, xcb_window_t root);

// The text of an atom; empty when it has none or the request fails.
std::string atomName(xcb_connection_t* connection, xcb_atom_t atom);

} // namespace druvel::input
