#pragma once

#include "protocol/WireEnum.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace druvel::protocol {

// How a pairing attempt ended.
enum class PairingOutcome : std::uint8_t {
    success = 0,
    codeMismatch = 1,
    notInPairingMode = 2,
    lockedOut = 3,
    cancelled = 4,
};

constexpr std::optional<PairingOutcome> pairingOutcomeFromRaw(std::uint8_t raw) {
    if (raw > 4) {
        return std::nullopt;
    }
    return static_cast<PairingOutcome>(raw);
}

constexpr std::uint8_t rawValue(PairingOutcome value) { return static_cast<std::uint8_t>(value); }

constexpr std::string_view caseName(PairingOutcome value) {
    switch (value) {
    case PairingOutcome::success: return "success";
    case PairingOutcome::codeMismatch: return "codeMismatch";
    case PairingOutcome::notInPairingMode: return "notInPairingMode";
    case PairingOutcome::lockedOut: return "lockedOut";
    case PairingOutcome::cancelled: return "cancelled";
    }
    return "unknown";
}

template <>
struct WireEnum<PairingOutcome> {
    static constexpr std::string_view typeName = "PairingOutcome";
    static constexpr std::optional<PairingOutcome> fromRaw(std::uint8_t raw) { return pairingOutcomeFromRaw(raw); }
};

} // namespace druvel::protocol
