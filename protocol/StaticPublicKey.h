#pragma once

#include "platform/Bytes.h"

#include <cstddef>
#include <functional>
#include <string_view>

namespace druvel::protocol {

// A device's raw 32-byte Curve25519 public key. Holds whatever bytes it is given; the length rule is
// enforced where keys enter the system.
struct StaticPublicKey {
    Bytes rawRepresentation;
    bool operator==(const StaticPublicKey&) const = default;
};

// SHA-256 of a StaticPublicKey's raw representation.
struct DeviceFingerprint {
    Bytes bytes;
    bool operator==(const DeviceFingerprint&) const = default;
};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::StaticPublicKey> {
    std::size_t operator()(const druvel::protocol::StaticPublicKey& key) const noexcept {
        const auto& b = key.rawRepresentation;
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    }
};

template <>
struct std::hash<druvel::protocol::DeviceFingerprint> {
    std::size_t operator()(const druvel::protocol::DeviceFingerprint& fingerprint) const noexcept {
        const auto& b = fingerprint.bytes;
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    }
};
