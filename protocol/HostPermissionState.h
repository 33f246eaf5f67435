#pragma once

#include "protocol/OptionSet.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::protocol {

// The system permissions the host holds, as reported to the client.
struct HostPermissionState : OptionSet<HostPermissionState, std::uint8_t> {
    using OptionSet::OptionSet;

    static const HostPermissionState screenRecording;
    static const HostPermissionState postEvents;
};

inline constexpr HostPermissionState HostPermissionState::screenRecording{0x1};
inline constexpr HostPermissionState HostPermissionState::postEvents{0x2};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::HostPermissionState> {
    std::size_t operator()(const druvel::protocol::HostPermissionState& value) const noexcept {
        return std::hash<std::uint8_t>{}(value.rawValue);
    }
};
