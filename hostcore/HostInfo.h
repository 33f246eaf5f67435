#pragma once

#include "transport/HashCombine.h"

#include <cstddef>
#include <functional>
#include <string>

namespace druvel::hostcore {

// How the host describes itself; built once at launch and never changed.
struct HostInfo {
    std::string hostName;       // the user-visible computer name
    std::string hostModel;      // the hardware model identifier
    std::string systemVersion;  // the operating system's version text
    std::string appVersion;     // the application's version text

    bool operator==(const HostInfo&) const = default;
};

// The name and model a host goes by when the system tells neither: a neutral word for a computer.
inline constexpr const char* fallbackHostName = "PC";

} // namespace druvel::hostcore

template <>
struct std::hash<druvel::hostcore::HostInfo> {
    std::size_t operator()(const druvel::hostcore::HostInfo& h) const noexcept {
        return druvel::transport::hashFields(h.hostName, h.hostModel, h.systemVersion, h.appVersion);
    }
};
