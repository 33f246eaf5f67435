#include "protocol/StaticPublicKey.h"

namespace druvel::protocol {

void StaticPublicKey::encodeJson(platform::JsonWriter& json) const {
    json.beginObject().field("rawRepresentation", rawRepresentation).endObject();
}

StaticPublicKey StaticPublicKey::decodeJson(const platform::JsonReader& json) {
    return StaticPublicKey{json.required<Bytes>("rawRepresentation")};
}

void DeviceFingerprint::encodeJson(platform::JsonWriter& json) const {
    json.beginObject().field("bytes", bytes).endObject();
}

DeviceFingerprint DeviceFingerprint::decodeJson(const platform::JsonReader& json) {
    return DeviceFingerprint{json.required<Bytes>("bytes")};
}

} // namespace druvel::protocol
