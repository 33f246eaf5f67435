#include "protocol/HostAddress.h"

namespace druvel::protocol {

namespace {
constexpr std::string_view hostField = "HostAddress.host";
}

void HostAddress::encode(WireWriter& writer) const {
    writer.writeString(host, hostField);
    writer.writeU16(port);
    writer.writeU8(rawValue(kind));
}

HostAddress HostAddress::decode(WireReader& reader) {
    HostAddress address;
    address.host = reader.readString(hostField);
    address.port = reader.readU16();
    address.kind = hostAddressKindFromRaw(reader.readU8()).value_or(HostAddressKind::other);
    return address;
}

} // namespace druvel::protocol

namespace druvel::protocol {

void encodeJson(platform::JsonWriter& json, HostAddressKind kind) { json.value(rawValue(kind)); }

HostAddressKind decodeHostAddressKind(const platform::JsonReader& json) {
    const auto raw = json.decode<std::uint8_t>();
    if (const auto kind = hostAddressKindFromRaw(raw)) {
        return *kind;
    }
    json.fail(platform::JsonDecodingError::Case::dataCorrupted,
              "Cannot initialize HostAddressKind from invalid UInt8 value " + std::to_string(raw));
}

void HostAddress::encodeJson(platform::JsonWriter& json) const {
    json.beginObject().field("host", host).field("port", port).field("kind", kind).endObject();
}

HostAddress HostAddress::decodeJson(const platform::JsonReader& json) {
    HostAddress address;
    address.host = json.required<std::string>("host");
    address.port = json.required<std::uint16_t>("port");
    address.kind = json.required("kind", decodeHostAddressKind);
    return address;
}

} // namespace druvel::protocol
