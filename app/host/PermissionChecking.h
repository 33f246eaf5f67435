#pragma once

#include <string_view>

namespace druvel::host {

// Reads and requests the two permissions of the host: the seam under SystemPermissionProvider.
class PermissionChecking {
public:
    virtual ~PermissionChecking() = default;

    virtual bool preflightScreenCaptureAccess() = 0;
    virtual bool preflightPostEventAccess() = 0;
    // Asks the system for the permission; the answer is not used (a change shows in the next read).
    virtual void requestScreenCaptureAccess() = 0;
    virtual void requestPostEventAccess() = 0;
};

// Opens a page of the system's settings by its address.
class SystemSettingsOpening {
public:
    virtual ~SystemSettingsOpening() = default;

    virtual void open(std::string_view url) = 0;
};

// The settings pages have no counterpart on X11, and their addresses mean nothing to a program
// here: opening one does nothing.
class NoSettingsPage final : public SystemSettingsOpening {
public:
    void open(std::string_view) override {}
};

} // namespace druvel::host
