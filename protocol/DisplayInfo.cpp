#include "protocol/DisplayInfo.h"

namespace druvel::protocol {

namespace {
constexpr std::string_view nameField = "DisplayInfo.name";
}

void DisplayInfo::encode(WireWriter& writer) const {
    id.encode(writer);
    writer.writeUUID(uuid);
    writer.writeString(name, nameField);
    size.encode(writer);
    pixelSize.encode(writer);
    writer.writeF64(backingScale);
    writer.writeF64(refreshRate);
    writer.writeBool(isMain);
    arrangementOrigin.encode(writer);
}

DisplayInfo DisplayInfo::decode(WireReader& reader) {
    DisplayInfo info;
    info.id = DisplayID::decode(reader);
    info.uuid = reader.readUUID();
    info.name = reader.readString(nameField);
    info.size = DisplaySize::decode(reader);
    info.pixelSize = PixelSize::decode(reader);
    info.backingScale = reader.readF64();
    info.refreshRate = reader.readF64();
    info.isMain = reader.readBool();
    info.arrangementOrigin = DisplayPoint::decode(reader);
    return info;
}

} // namespace druvel::protocol
