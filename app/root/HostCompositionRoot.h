#pragma once

#include "app/session/HostSessionController.h"
#include "hostcore/HostInfo.h"
#include "hostcore/HostSessionTuning.h"
#include "hostcore/PermissionProviding.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace druvel::root {

// What a caller may change in how the host is built. Left default, it builds the production host.
struct HostCompositionOptions {
    // Replaces the controller's tuning defaults (tests bind port 0).
    std::optional<hostcore::HostSessionTuning> tuning;
    // Called with the name of each building step as it completes, in order.
    std::function<void(std::string_view step)> recordStep;
};

// Builds every service of the host in a fixed order and joins them in a new controller. Throws only
// the identity store's error, and then builds nothing further.
std::shared_ptr<session::HostSessionController> makeHostSessionController(
    hostcore::HostInfo hostInfo, std::shared_ptr<hostcore::PermissionProviding> permissions,
    HostCompositionOptions options = {});

} // namespace druvel::root
