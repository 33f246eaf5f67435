#pragma once

#include "app/host/ScreenSaverControlling.h"
#include "app/input/XcbConnection.h"

#include <memory>
#include <mutex>
#include <string>

namespace druvel::host {

// The screen saver and DPMS of an X display through xcb. Suspending uses MIT-SCREEN-SAVER's
// ScreenSaverSuspend only: while it is in force the server starts neither its screen saver nor DPMS
// power saving for idleness, and it keeps it only while the asking connection lives, so the
// connection stays open from suspend(true) to suspend(false). The user's DPMS settings are never
// changed: a host that crashes or is killed closes the connection, and the display sleeps again as
// it did before. The connection is opened on first use and again after the server went away.
class XcbScreenSaverControl final : public ScreenSaverControlling {
public:
    // `displayName` empty: $DISPLAY.
    explicit XcbScreenSaverControl(std::string displayName = {});
    ~XcbScreenSaverControl() override;

    bool suspend(bool suspended) override;
    void resetIdle() override;

private:
    xcb_connection_t* connection();

    const std::string displayName_;
    std::mutex lock_;
    std::unique_ptr<input::XcbConnection> connection_;
};

} // namespace druvel::host
