#pragma once

#include "protocol/StaticPublicKey.h"

#include <cstddef>
#include <functional>

namespace druvel::security {

// What this device shows of its identity: its 32-byte static public key and the SHA-256 fingerprint
// of that key. Both are public.
struct DeviceIdentity {
    protocol::StaticPublicKey publicKey;
    protocol::DeviceFingerprint fingerprint;

    bool operator==(const DeviceIdentity&) const = default;
};

} // namespace druvel::security

template <>
struct std::hash<druvel::security::DeviceIdentity> {
    std::size_t operator()(const druvel::security::DeviceIdentity& identity) const noexcept {
        const std::size_t key = std::hash<druvel::protocol::StaticPublicKey>{}(identity.publicKey);
        const std::size_t fingerprint = std::hash<druvel::protocol::DeviceFingerprint>{}(identity.fingerprint);
        return key ^ (fingerprint + 0x9e3779b97f4a7c15ULL + (key << 6) + (key >> 2));
    }
};
