#pragma once

#include "hostcore/HostPermission.h"
#include "protocol/HostPermissionState.h"
#include "protocol/UUID.h"

#include <functional>

namespace druvel::hostcore {

// The screen-capture and input-posting permissions of the host.
class PermissionProviding {
public:
    virtual ~PermissionProviding() = default;

    // The current permissions, read afresh on every call.
    virtual protocol::HostPermissionState state() const = 0;
    // Asks the system for the permission; observers hear of a resulting change.
    virtual void request(HostPermission permission) = 0;
    // Opens the system settings page of the permission (where the system has one).
    virtual void openSettings(HostPermission permission) = 0;
    // The observer is called once with the current state and again after every change; the token
    // removes it.
    virtual protocol::UUID addObserver(std::function<void(protocol::HostPermissionState)> observer) = 0;
    virtual void removeObserver(const protocol::UUID& token) = 0;
};

} // namespace druvel::hostcore
