#include "protocol/Geometry.h"

namespace druvel::protocol {

void DisplayPoint::encode(WireWriter& writer) const {
    writer.writeF64(x);
    writer.writeF64(y);
}

DisplayPoint DisplayPoint::decode(WireReader& reader) {
    DisplayPoint point;
    point.x = reader.readF64();
    point.y = reader.readF64();
    return point;
}

void DisplaySize::encode(WireWriter& writer) const {
    writer.writeF64(width);
    writer.writeF64(height);
}

DisplaySize DisplaySize::decode(WireReader& reader) {
    DisplaySize size;
    size.width = reader.readF64();
    size.height = reader.readF64();
    return size;
}

void DisplayRect::encode(WireWriter& writer) const {
    origin.encode(writer);
    size.encode(writer);
}

DisplayRect DisplayRect::decode(WireReader& reader) {
    DisplayRect rect;
    rect.origin = DisplayPoint::decode(reader);
    rect.size = DisplaySize::decode(reader);
    return rect;
}

void PixelSize::encode(WireWriter& writer) const {
    writer.writeI32(width);
    writer.writeI32(height);
}

PixelSize PixelSize::decode(WireReader& reader) {
    PixelSize size;
    size.width = reader.readI32();
    size.height = reader.readI32();
    return size;
}

} // namespace druvel::protocol

namespace druvel::protocol {

void DisplayPoint::encodeJson(platform::JsonWriter& json) const {
    json.beginObject().field("x", x).field("y", y).endObject();
}

DisplayPoint DisplayPoint::decodeJson(const platform::JsonReader& json) {
    return DisplayPoint{json.required<double>("x"), json.required<double>("y")};
}

void DisplaySize::encodeJson(platform::JsonWriter& json) const {
    json.beginObject().field("width", width).field("height", height).endObject();
}

DisplaySize DisplaySize::decodeJson(const platform::JsonReader& json) {
    return DisplaySize{json.required<double>("width"), json.required<double>("height")};
}

void DisplayRect::encodeJson(platform::JsonWriter& json) const {
    json.beginObject().field("origin", origin).field("size", size).endObject();
}

DisplayRect DisplayRect::decodeJson(const platform::JsonReader& json) {
    return DisplayRect{json.required<DisplayPoint>("origin"), json.required<DisplaySize>("size")};
}

void PixelSize::encodeJson(platform::JsonWriter& json) const {
    json.beginObject().field("width", width).field("height", height).endObject();
}

PixelSize PixelSize::decodeJson(const platform::JsonReader& json) {
    return PixelSize{json.required<std::int32_t>("width"), json.required<std::int32_t>("height")};
}

} // namespace druvel::protocol
