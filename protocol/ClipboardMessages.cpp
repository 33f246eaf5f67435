#include "protocol/ClipboardMessages.h"

#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

namespace druvel::protocol {

void ClipboardOffer::encode(WireWriter& writer) const {
    writer.writeU32(offerID);
    writer.writeArray(types, "ClipboardOffer.types",
                      [](WireWriter& w, ClipboardContentType type) { w.writeEnum(type); });
    writer.writeArray(sizes, "ClipboardOffer.sizes", [](WireWriter& w, std::uint32_t size) { w.writeU32(size); });
    writer.writeBool(pasteOnReceipt);
}

ClipboardOffer ClipboardOffer::decode(WireReader& reader) {
    ClipboardOffer m;
    m.offerID = reader.readU32();
    m.types = reader.readArray("ClipboardOffer.types", [](WireReader& r) { return r.readEnum<ClipboardContentType>(); });
    m.sizes = reader.readArray("ClipboardOffer.sizes", [](WireReader& r) { return r.readU32(); });
    // Peers that predate the flag end the message here.
    m.pasteOnReceipt = reader.isAtEnd() ? false : reader.readBool();
    return m;
}

void ClipboardRequest::encode(WireWriter& writer) const {
    writer.writeU32(offerID);
    writer.writeEnum(type);
}

ClipboardRequest ClipboardRequest::decode(WireReader& reader) {
    ClipboardRequest m;
    m.offerID = reader.readU32();
    m.type = reader.readEnum<ClipboardContentType>();
    return m;
}

void ClipboardChunk::encode(WireWriter& writer) const {
    writer.writeU32(offerID);
    writer.writeEnum(type);
    writer.writeU32(index);
    writer.writeBool(isLast);
    writer.writeBytes(data);
}

ClipboardChunk ClipboardChunk::decode(WireReader& reader) {
    ClipboardChunk m;
    m.offerID = reader.readU32();
    m.type = reader.readEnum<ClipboardContentType>();
    m.index = reader.readU32();
    m.isLast = reader.readBool();
    m.data = reader.readBytes();
    return m;
}

} // namespace druvel::protocol
