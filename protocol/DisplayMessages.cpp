#include "protocol/DisplayMessages.h"

namespace druvel::protocol {

// Enumeration bytes are checked as soon as they are read (readEnum), before any later field.

void DisplayList::encode(WireWriter& writer) const {
    writer.writeArray(displays, "DisplayList.displays");
    activeDisplay.encode(writer);
}

DisplayList DisplayList::decode(WireReader& reader) {
    DisplayList message;
    message.displays = reader.readArray<DisplayInfo>("DisplayList.displays");
    message.activeDisplay = DisplayID::decode(reader);
    return message;
}

void SelectDisplay::encode(WireWriter& writer) const { displayID.encode(writer); }

SelectDisplay SelectDisplay::decode(WireReader& reader) { return SelectDisplay{DisplayID::decode(reader)}; }

void StreamConfiguration::encode(WireWriter& writer) const {
    streamID.encode(writer);
    configurationID.encode(writer);
    writer.writeEnum(layer);
    writer.writeBool(isActive);
    displayID.encode(writer);
    writer.writeEnum(codec);
    writer.writeEnum(chroma);
    encodedSize.encode(writer);
    sourceRect.encode(writer);
    writer.writeU16(maxFrameRate);
    writer.writeU32(targetBitrate);
}

StreamConfiguration StreamConfiguration::decode(WireReader& reader) {
    StreamConfiguration message;
    message.streamID = StreamID::decode(reader);
    message.configurationID = ConfigurationID::decode(reader);
    message.layer = reader.readEnum<StreamLayer>();
    message.isActive = reader.readBool();
    message.displayID = DisplayID::decode(reader);
    message.codec = reader.readEnum<VideoCodec>();
    message.chroma = reader.readEnum<ChromaFormat>();
    message.encodedSize = PixelSize::decode(reader);
    message.sourceRect = DisplayRect::decode(reader);
    message.maxFrameRate = reader.readU16();
    message.targetBitrate = reader.readU32();
    return message;
}

void ViewportUpdate::encode(WireWriter& writer) const {
    writer.writeU32(sequence);
    displayID.encode(writer);
    visibleRect.encode(writer);
    viewPixelSize.encode(writer);
    velocity.encode(writer);
    writer.writeBool(isInteracting);
}

ViewportUpdate ViewportUpdate::decode(WireReader& reader) {
    ViewportUpdate message;
    message.sequence = reader.readU32();
    message.displayID = DisplayID::decode(reader);
    message.visibleRect = DisplayRect::decode(reader);
    message.viewPixelSize = PixelSize::decode(reader);
    message.velocity = DisplaySize::decode(reader);
    message.isInteracting = reader.readBool();
    return message;
}

void KeyframeRequest::encode(WireWriter& writer) const {
    streamID.encode(writer);
    writer.writeEnum(reason);
    writer.writeBool(lastDecodedFrame.has_value());
    if (lastDecodedFrame) {
        lastDecodedFrame->encode(writer);
    }
}

KeyframeRequest KeyframeRequest::decode(WireReader& reader) {
    KeyframeRequest message;
    message.streamID = StreamID::decode(reader);
    message.reason = reader.readEnum<KeyframeReason>();
    if (reader.readOptionalFlag()) {
        message.lastDecodedFrame = FrameNumber::decode(reader);
    }
    return message;
}

void LTRAcknowledgement::encode(WireWriter& writer) const {
    streamID.encode(writer);
    frameNumber.encode(writer);
    writer.writeU32(token);
}

LTRAcknowledgement LTRAcknowledgement::decode(WireReader& reader) {
    LTRAcknowledgement message;
    message.streamID = StreamID::decode(reader);
    message.frameNumber = FrameNumber::decode(reader);
    message.token = reader.readU32();
    return message;
}

void ReceiverReport::encode(WireWriter& writer) const {
    streamID.encode(writer);
    writer.writeU32(intervalMicroseconds);
    highestFrame.encode(writer);
    writer.writeU32(receivedBytes);
    writer.writeU32(receivedFragments);
    writer.writeU32(lostFragments);
    writer.writeU32(fecRecoveredFragments);
    writer.writeU16(framesDropped);
    writer.writeI32(delayGradient);
    writer.writeU32(meanDecodeMicroseconds);
    writer.writeU16(presentedFrames);
}

ReceiverReport ReceiverReport::decode(WireReader& reader) {
    ReceiverReport message;
    message.streamID = StreamID::decode(reader);
    message.intervalMicroseconds = reader.readU32();
    message.highestFrame = FrameNumber::decode(reader);
    message.receivedBytes = reader.readU32();
    message.receivedFragments = reader.readU32();
    message.lostFragments = reader.readU32();
    message.fecRecoveredFragments = reader.readU32();
    message.framesDropped = reader.readU16();
    message.delayGradient = reader.readI32();
    message.meanDecodeMicroseconds = reader.readU32();
    message.presentedFrames = reader.readU16();
    return message;
}

} // namespace druvel::protocol
