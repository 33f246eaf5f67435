#include "protocol/DisplayInfo.h"

#include "protocol/IdentifierJson.h"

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

namespace druvel::protocol {

void DisplayInfo::encodeJson(platform::JsonWriter& json) const {
    json.beginObject()
        .field("id", id)
        .field("uuid", platform::Uuid{uuid.bytes})
        .field("name", name)
        .field("size", size)
        .field("pixelSize", pixelSize)
        .field("backingScale", backingScale)
        .field("refreshRate", refreshRate)
        .field("isMain", isMain)
        .field("arrangementOrigin", arrangementOrigin)
        .endObject();
}

DisplayInfo DisplayInfo::decodeJson(const platform::JsonReader& json) {
    DisplayInfo info;
    info.id = json.required("id", decodeIdentifierJson<DisplayID>);
    info.uuid = UUID{json.required<platform::Uuid>("uuid").bytes};
    info.name = json.required<std::string>("name");
    info.size = json.required<DisplaySize>("size");
    info.pixelSize = json.required<PixelSize>("pixelSize");
    info.backingScale = json.required<double>("backingScale");
    info.refreshRate = json.required<double>("refreshRate");
    info.isMain = json.required<bool>("isMain");
    info.arrangementOrigin = json.required<DisplayPoint>("arrangementOrigin");
    return info;
}

} // namespace druvel::protocol
