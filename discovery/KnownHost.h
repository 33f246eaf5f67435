#pragma once

#include "platform/Date.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"
#include "platform/Uuid.h"
#include "protocol/HostEndpoint.h"
#include "protocol/StaticPublicKey.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace druvel::discovery {

// The client role's memory of one host: its identity (fingerprint and static public key), a display
// name, the endpoints it can be reached under (first preferred), when it was last connected to and
// which of its displays was used last. The host itself never keeps these.
//
// A record is valid when the key is exactly 32 bytes and the fingerprint is the SHA-256 of those
// bytes; decoding does not check this, the stores do (validateKnownHost).
struct KnownHost {
    protocol::DeviceFingerprint fingerprint;
    protocol::StaticPublicKey hostKey;
    std::string name;
    std::vector<protocol::HostEndpoint> endpoints;
    std::optional<platform::Date> lastConnected;
    std::optional<platform::Uuid> lastDisplayUUID;

    // The identity by which lists of hosts are keyed.
    const protocol::DeviceFingerprint& id() const noexcept { return fingerprint; }

    // JSON form, keys in this order, the optional ones left out when absent:
    //   {"fingerprint": {"bytes": base64}, "hostKey": {"rawRepresentation": base64}, "name": text,
    //    "endpoints": [HostEndpoint...], "lastConnected": seconds since 2001-01-01 UTC,
    //    "lastDisplayUUID": upper-case UUID text}
    // Decoding requires the first four keys; the last two may be missing or null. Other keys are
    // ignored.
    void encodeJson(platform::JsonWriter& json) const;
    static KnownHost decodeJson(const platform::JsonReader& json);

    bool operator==(const KnownHost&) const = default;
};

} // namespace druvel::discovery

// Feeds the six fields in order, each optional one as a presence flag and then its value.
template <>
struct std::hash<druvel::discovery::KnownHost> {
    std::size_t operator()(const druvel::discovery::KnownHost& host) const;
};
