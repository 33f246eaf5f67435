#include "protocol/InputMessages.h"

#include <type_traits>

namespace druvel::protocol {

// Enumeration bytes are checked as soon as they are read (readEnum), so a bad byte is reported
// even when the payload is cut right after it.

void PointerMotion::encode(WireWriter& writer) const {
    sequence.encode(writer);
    displayID.encode(writer);
    location.encode(writer);
    buttons.encode(writer);
    modifiers.encode(writer);
    clientTime.encode(writer);
}

PointerMotion PointerMotion::decode(WireReader& reader) {
    PointerMotion event;
    event.sequence = InputSequence::decode(reader);
    event.displayID = DisplayID::decode(reader);
    event.location = DisplayPoint::decode(reader);
    event.buttons = MouseButtons::decode(reader);
    event.modifiers = KeyModifiers::decode(reader);
    event.clientTime = ClientTimestamp::decode(reader);
    return event;
}

void PointerButton::encode(WireWriter& writer) const {
    sequence.encode(writer);
    displayID.encode(writer);
    location.encode(writer);
    writer.writeEnum(button);
    writer.writeBool(isDown);
    writer.writeU8(clickCount);
    modifiers.encode(writer);
    clientTime.encode(writer);
}

PointerButton PointerButton::decode(WireReader& reader) {
    PointerButton event;
    event.sequence = InputSequence::decode(reader);
    event.displayID = DisplayID::decode(reader);
    event.location = DisplayPoint::decode(reader);
    event.button = reader.readEnum<MouseButton>();
    event.isDown = reader.readBool();
    event.clickCount = reader.readU8();
    event.modifiers = KeyModifiers::decode(reader);
    event.clientTime = ClientTimestamp::decode(reader);
    return event;
}

void ScrollEvent::encode(WireWriter& writer) const {
    sequence.encode(writer);
    displayID.encode(writer);
    location.encode(writer);
    writer.writeF64(deltaX);
    writer.writeF64(deltaY);
    writer.writeEnum(phase);
    writer.writeEnum(momentumPhase);
    modifiers.encode(writer);
    clientTime.encode(writer);
}

ScrollEvent ScrollEvent::decode(WireReader& reader) {
    ScrollEvent event;
    event.sequence = InputSequence::decode(reader);
    event.displayID = DisplayID::decode(reader);
    event.location = DisplayPoint::decode(reader);
    event.deltaX = reader.readF64();
    event.deltaY = reader.readF64();
    event.phase = reader.readEnum<ScrollPhase>();
    event.momentumPhase = reader.readEnum<MomentumPhase>();
    event.modifiers = KeyModifiers::decode(reader);
    event.clientTime = ClientTimestamp::decode(reader);
    return event;
}

void KeyEvent::encode(WireWriter& writer) const {
    sequence.encode(writer);
    keyCode.encode(writer);
    writer.writeBool(isDown);
    writer.writeBool(isRepeat);
    modifiers.encode(writer);
    clientTime.encode(writer);
}

KeyEvent KeyEvent::decode(WireReader& reader) {
    KeyEvent event;
    event.sequence = InputSequence::decode(reader);
    event.keyCode = MacKeyCode::decode(reader);
    event.isDown = reader.readBool();
    event.isRepeat = reader.readBool();
    event.modifiers = KeyModifiers::decode(reader);
    event.clientTime = ClientTimestamp::decode(reader);
    return event;
}

void TextInput::encode(WireWriter& writer) const {
    sequence.encode(writer);
    writer.writeString(text, "TextInput.text");
    clientTime.encode(writer);
}

TextInput TextInput::decode(WireReader& reader) {
    TextInput event;
    event.sequence = InputSequence::decode(reader);
    event.text = reader.readString("TextInput.text");
    event.clientTime = ClientTimestamp::decode(reader);
    return event;
}

void SystemActionEvent::encode(WireWriter& writer) const {
    sequence.encode(writer);
    writer.writeEnum(action);
}

SystemActionEvent SystemActionEvent::decode(WireReader& reader) {
    SystemActionEvent event;
    event.sequence = InputSequence::decode(reader);
    event.action = reader.readEnum<SystemAction>();
    return event;
}

void ReleaseAllInput::encode(WireWriter& writer) const { sequence.encode(writer); }

ReleaseAllInput ReleaseAllInput::decode(WireReader& reader) {
    return ReleaseAllInput{InputSequence::decode(reader)};
}

InputSequence sequence(const InputEvent& event) {
    return std::visit([](const auto& e) { return e.sequence; }, event);
}

std::uint16_t typeCode(const InputEvent& event) {
    return std::visit([](const auto& e) { return std::decay_t<decltype(e)>::typeCode; }, event);
}

void encodeInputEvent(const InputEvent& event, WireWriter& writer) {
    std::visit([&writer](const auto& e) { e.encode(writer); }, event);
}

std::optional<InputEvent> decodeInputEvent(std::uint16_t code, WireReader& reader) {
    switch (code) {
    case PointerMotion::typeCode: return PointerMotion::decode(reader);
    case PointerButton::typeCode: return PointerButton::decode(reader);
    case ScrollEvent::typeCode: return ScrollEvent::decode(reader);
    case KeyEvent::typeCode: return KeyEvent::decode(reader);
    case TextInput::typeCode: return TextInput::decode(reader);
    case SystemActionEvent::typeCode: return SystemActionEvent::decode(reader);
    case ReleaseAllInput::typeCode: return ReleaseAllInput::decode(reader);
    default: return std::nullopt;
    }
}

} // namespace druvel::protocol
