#pragma once

#include "protocol/HostPermissionState.h"

#include <cstdint>
#include <string_view>

namespace druvel::hostcore {

// One system permission, as the argument of a request or of opening its settings page.
enum class HostPermission : std::uint8_t {
    screenRecording,
    postEvents, // posting synthetic events (granted as accessibility access)
};

// The bit of HostPermissionState the permission stands for.
constexpr protocol::HostPermissionState permissionState(HostPermission permission) {
    return permission == HostPermission::screenRecording ? protocol::HostPermissionState::screenRecording
                                                         : protocol::HostPermissionState::postEvents;
}

constexpr std::string_view caseName(HostPermission value) {
    switch (value) {
    case HostPermission::screenRecording: return "screenRecording";
    case HostPermission::postEvents: return "postEvents";
    }
    return "unknown";
}

} // namespace druvel::hostcore
