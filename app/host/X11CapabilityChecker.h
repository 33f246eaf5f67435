#pragma once

#include "app/host/PermissionChecking.h"

#include <string>

namespace druvel::host {

// The permissions of an X11 host are what the display allows: screen capture is granted when the
// root window's pixels can be read, posting events when the server has XTEST. Each read opens a
// short connection of its own, so a display that appears or goes away shows at the next read; an
// unreachable display grants nothing. There is nothing to ask the user for: requests do nothing.
class X11CapabilityChecker final : public PermissionChecking {
public:
    // `displayName` empty: $DISPLAY.
    explicit X11CapabilityChecker(std::string displayName = {});

    bool preflightScreenCaptureAccess() override;
    bool preflightPostEventAccess() override;
    void requestScreenCaptureAccess() override {}
    void requestPostEventAccess() override {}

private:
    const std::string displayName_;
};

} // namespace druvel::host
