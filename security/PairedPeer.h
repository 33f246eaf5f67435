#pragma once

#include "platform/Bytes.h"
#include "platform/Date.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"
#include "protocol/StaticPublicKey.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace druvel::security {

// A device paired with this host. The public key is the identity of the record; the fingerprint
// must be the SHA-256 of the key (checked by validatePairedPeer, not at construction).
struct PairedPeer {
    protocol::StaticPublicKey publicKey;
    protocol::DeviceFingerprint fingerprint;
    // The device name given at pairing, stored unchanged.
    std::string name;
    // When the pairing finished (wall clock).
    platform::Date pairedAt;
    std::optional<platform::Date> lastSeen = std::nullopt;

    // JSON form, keys in this order: {"publicKey":{"rawRepresentation":…},"fingerprint":{"bytes":…},
    // "name":…,"pairedAt":…,"lastSeen":…}, dates as seconds since 2001-01-01 00:00:00 UTC and
    // "lastSeen" left out when absent. Reading accepts any key order, ignores other keys, and takes
    // a missing or null "lastSeen" as absent.
    void encodeJson(platform::JsonWriter& json) const;
    static PairedPeer decodeJson(const platform::JsonReader& json);

    bool operator==(const PairedPeer&) const = default;
};

// The order of the paired-device list: earlier pairedAt first; equal times by the fingerprint's
// lowercase hex text. (A NaN time, which can only come from a caller, sorts after every number so
// that the order stays consistent.)
bool pairedOrder(const PairedPeer& a, const PairedPeer& b);

// Throws PairedPeerStoreError::invalidPublicKey when the key is not a valid 32-byte static public
// key, then fingerprintMismatch when the fingerprint is not the SHA-256 of the key. Nothing else is
// checked: the name and the dates are stored as they are.
void validatePairedPeer(const PairedPeer& peer);

} // namespace druvel::security

template <>
struct std::hash<druvel::security::PairedPeer> {
    std::size_t operator()(const druvel::security::PairedPeer& peer) const noexcept;
};
