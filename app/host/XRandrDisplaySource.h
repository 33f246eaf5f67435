#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace druvel::host {

// What the display server says about one monitor: the raw facts the display provider turns into
// a DisplayInfo. Geometry in root-window pixels.
struct RandrMonitorRecord {
    std::uint32_t id = 0;             // the monitor's first output (its name atom without one)
    std::string name;                 // the monitor's name, e.g. "HDMI-1"; may be empty
    std::string outputName;           // the connector of the first output; empty without one
    std::vector<std::uint8_t> edid;   // the first output's EDID; empty when it has none
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    double refreshRate = 0;           // of the CRTC's current mode; 0 when unknown
    bool primary = false;

    bool operator==(const RandrMonitorRecord&) const = default;
};

// The display server's monitor list and its reconfiguration notices: the seam under
// SystemDisplayProvider. The X11 backing is XcbRandrDisplaySource; tests use a fake.
class XRandrDisplaySource {
public:
    virtual ~XRandrDisplaySource() = default;

    // The active monitors in the server's order; empty when they cannot be read.
    virtual std::vector<RandrMonitorRecord> readMonitors() = 0;

    // Starts calling `notice` (on a thread of the source's own) once for each reconfiguration
    // event: a screen, CRTC or output change. False when the server cannot be watched.
    virtual bool watch(std::function<void()> notice) = 0;
    // Stops the notices; none is delivered after it returns, unless it is called from a notice.
    virtual void unwatch() = 0;
};

} // namespace druvel::host
