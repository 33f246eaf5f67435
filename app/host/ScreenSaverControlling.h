#pragma once

namespace druvel::host {

// The display server's idle machinery: its screen saver and display power management. The seam
// under XScreenSaverDisplayWakeAssertion; the X11 backing is XcbScreenSaverControl.
class ScreenSaverControlling {
public:
    virtual ~ScreenSaverControlling() = default;

    // Keeps the screen saver and power saving from starting for idleness (true) or lets them start
    // again (false). Returns whether the server took the request.
    virtual bool suspend(bool suspended) = 0;
    // Counts as input of the local user: a running screen saver ends and a display in power saving
    // turns on.
    virtual void resetIdle() = 0;
};

} // namespace druvel::host
