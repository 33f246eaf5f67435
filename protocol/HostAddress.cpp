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
