#pragma once

#include "protocol/WireEnum.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace druvel::protocol {

enum class GoodbyeReason : std::uint8_t {
    normal = 0,
    versionMismatch = 1,
    notPaired = 2,
    pairingFailed = 3,
    pairingLockedOut = 4,
    permissionMissing = 5,
    replacedByNewSession = 6,
    hostShuttingDown = 7,
    protocolError = 8,
    idleTimeout = 9,
};

constexpr std::optional<GoodbyeReason> goodbyeReasonFromRaw(std::uint8_t raw) {
    if (raw > 9) {
        return std::nullopt;
    }
    return static_cast<GoodbyeReason>(raw);
}

constexpr std::uint8_t rawValue(GoodbyeReason reason) { return static_cast<std::uint8_t>(reason); }

constexpr std::string_view caseName(GoodbyeReason reason) {
    switch (reason) {
    case GoodbyeReason::normal: return "normal";
    case GoodbyeReason::versionMismatch: return "versionMismatch";
    case GoodbyeReason::notPaired: return "notPaired";
    case GoodbyeReason::pairingFailed: return "pairingFailed";
    case GoodbyeReason::pairingLockedOut: return "pairingLockedOut";
    case GoodbyeReason::permissionMissing: return "permissionMissing";
    case GoodbyeReason::replacedByNewSession: return "replacedByNewSession";
    case GoodbyeReason::hostShuttingDown: return "hostShuttingDown";
    case GoodbyeReason::protocolError: return "protocolError";
    case GoodbyeReason::idleTimeout: return "idleTimeout";
    }
    return "unknown";
}

template <>
struct WireEnum<GoodbyeReason> {
    static constexpr std::string_view typeName = "GoodbyeReason";
    static constexpr std::optional<GoodbyeReason> fromRaw(std::uint8_t raw) { return goodbyeReasonFromRaw(raw); }
};

} // namespace druvel::protocol
