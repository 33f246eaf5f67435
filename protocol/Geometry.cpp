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
