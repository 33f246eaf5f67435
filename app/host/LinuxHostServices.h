#pragma once

#include "hostcore/DisplayWakeAsserting.h"
#include "hostcore/HostDisplayProviding.h"
#include "hostcore/HostInfo.h"
#include "hostcore/PermissionProviding.h"

#include <memory>

namespace druvel::host {

// The host's own services on an X11 desktop, each on the display named by $DISPLAY. The composition
// root builds the display provider and the wake assertion; the application builds the permission
// provider and the host description before it and hands them in.
std::shared_ptr<hostcore::HostDisplayProviding> makeSystemDisplayProvider();
std::shared_ptr<hostcore::DisplayWakeAsserting> makeDisplayWakeAssertion();
std::shared_ptr<hostcore::PermissionProviding> makeSystemPermissionProvider();
hostcore::HostInfo makeHostDescription();

} // namespace druvel::host
