#include "discovery/KnownHost.h"

#include "protocol/ValueHash.h"

namespace druvel::discovery {

void KnownHost::encodeJson(platform::JsonWriter& json) const {
    json.beginObject()
        .field("fingerprint", fingerprint)
        .field("hostKey", hostKey)
        .field("name", name)
        .field("endpoints", endpoints)
        .fieldIfPresent("lastConnected", lastConnected)
        .fieldIfPresent("lastDisplayUUID", lastDisplayUUID)
        .endObject();
}

KnownHost KnownHost::decodeJson(const platform::JsonReader& json) {
    KnownHost host;
    host.fingerprint = json.required<protocol::DeviceFingerprint>("fingerprint");
    host.hostKey = json.required<protocol::StaticPublicKey>("hostKey");
    host.name = json.required<std::string>("name");
    host.endpoints = json.required<std::vector<protocol::HostEndpoint>>("endpoints");
    host.lastConnected = json.optional<platform::Date>("lastConnected");
    host.lastDisplayUUID = json.optional<platform::Uuid>("lastDisplayUUID");
    return host;
}

} // namespace druvel::discovery

std::size_t std::hash<druvel::discovery::KnownHost>::operator()(const druvel::discovery::KnownHost& host) const {
    using namespace druvel;
    std::size_t seed = std::hash<protocol::DeviceFingerprint>{}(host.fingerprint);
    protocol::hashCombine(seed, std::hash<protocol::StaticPublicKey>{}(host.hostKey));
    protocol::hashCombine(seed, protocol::hashText(host.name));
    protocol::hashCombine(seed, host.endpoints.size());
    for (const auto& endpoint : host.endpoints) {
        protocol::hashCombine(seed, std::hash<protocol::HostEndpoint>{}(endpoint));
    }
    protocol::hashCombine(seed, host.lastConnected ? 1 : 0);
    if (host.lastConnected) {
        protocol::hashCombine(seed, std::hash<platform::Date>{}(*host.lastConnected));
    }
    protocol::hashCombine(seed, host.lastDisplayUUID ? 1 : 0);
    if (host.lastDisplayUUID) {
        protocol::hashCombine(seed, std::hash<platform::Uuid>{}(*host.lastDisplayUUID));
    }
    return seed;
}
