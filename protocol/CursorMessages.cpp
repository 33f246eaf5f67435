#include "protocol/CursorMessages.h"

#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

namespace druvel::protocol {

void CursorPosition::encode(WireWriter& writer) const {
    displayID.encode(writer);
    location.encode(writer);
    writer.writeBool(isVisible);
    lastAppliedInput.encode(writer);
    hostTime.encode(writer);
}

CursorPosition CursorPosition::decode(WireReader& reader) {
    CursorPosition m;
    m.displayID = DisplayID::decode(reader);
    m.location = DisplayPoint::decode(reader);
    m.isVisible = reader.readBool();
    m.lastAppliedInput = InputSequence::decode(reader);
    m.hostTime = HostTimestamp::decode(reader);
    return m;
}

void CursorShape::encode(WireWriter& writer) const {
    writer.writeU32(shapeID);
    size.encode(writer);
    hotspot.encode(writer);
    writer.writeBool(pngData.has_value());
    if (pngData) {
        writer.writeBytes(*pngData);
    }
}

CursorShape CursorShape::decode(WireReader& reader) {
    CursorShape m;
    m.shapeID = reader.readU32();
    m.size = DisplaySize::decode(reader);
    m.hotspot = DisplayPoint::decode(reader);
    if (reader.readOptionalFlag()) {
        m.pngData = reader.readBytes();
    }
    return m;
}

void CursorMode::encode(WireWriter& writer) const { writer.writeEnum(mode); }

CursorMode CursorMode::decode(WireReader& reader) { return CursorMode{reader.readEnum<CursorRenderMode>()}; }

void TextInputFocus::encode(WireWriter& writer) const {
    writer.writeU32(sequence);
    writer.writeEnum(kind);
    writer.writeBool(displayID.has_value());
    if (displayID) {
        displayID->encode(writer);
    }
    writer.writeBool(elementRect.has_value());
    if (elementRect) {
        elementRect->encode(writer);
    }
    writer.writeBool(caretRect.has_value());
    if (caretRect) {
        caretRect->encode(writer);
    }
}

TextInputFocus TextInputFocus::decode(WireReader& reader) {
    TextInputFocus m;
    m.sequence = reader.readU32();
    // The kind is checked before any optional flag is looked at.
    m.kind = reader.readEnum<TextInputKind>();
    if (reader.readOptionalFlag()) {
        m.displayID = DisplayID::decode(reader);
    }
    if (reader.readOptionalFlag()) {
        m.elementRect = DisplayRect::decode(reader);
    }
    if (reader.readOptionalFlag()) {
        m.caretRect = DisplayRect::decode(reader);
    }
    return m;
}

} // namespace druvel::protocol
