#pragma once

#include "app/host/ScreenSaverControlling.h"
#include "app/input/XcbConnection.h"

#include <memory>
#include <mutex>
#include <string>

namespace druvel::host {

// The screen saver and DPMS of an X display through xcb. Suspending uses MIT-SCREEN-SAVER's
// ScreenSaverSuspend, which the server keeps only while the asking connection lives, so the
// connection stays open from suspend(true) to suspend(false); with DPMS on the server, power
// saving is disabled too and enabled again afterwards only when it was enabled before. The
// connection is opened on first use and again after the server went away.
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
    bool restoreDpms_ = false;
};

} // namespace druvel::host
