#include "protocol/ControlMessages.h"

#include <algorithm>
#include <span>

namespace druvel::protocol {

void ClientCapabilities::encode(WireWriter& writer) const {
    writer.writeArray(codecs, "ClientCapabilities.codecs",
                      [](WireWriter& w, VideoCodec codec) { w.writeEnum(codec); });
    writer.writeArray(chromaFormats, "ClientCapabilities.chromaFormats",
                      [](WireWriter& w, ChromaFormat chroma) { w.writeEnum(chroma); });
    writer.writeU32(maxDecodePixels);
    writer.writeU16(maxFrameRate);
    features.encode(writer);
}

ClientCapabilities ClientCapabilities::decode(WireReader& reader) {
    ClientCapabilities capabilities;
    capabilities.codecs = reader.readArray("ClientCapabilities.codecs",
                                           [](WireReader& r) { return r.readEnum<VideoCodec>(); });
    capabilities.chromaFormats = reader.readArray("ClientCapabilities.chromaFormats",
                                                  [](WireReader& r) { return r.readEnum<ChromaFormat>(); });
    capabilities.maxDecodePixels = reader.readU32();
    capabilities.maxFrameRate = reader.readU16();
    capabilities.features = FeatureFlags::decode(reader);
    return capabilities;
}

void ClientScreenInfo::encode(WireWriter& writer) const {
    nativePixelSize.encode(writer);
    writer.writeF64(scale);
    writer.writeU16(maxRefreshRate);
}

ClientScreenInfo ClientScreenInfo::decode(WireReader& reader) {
    ClientScreenInfo screen;
    screen.nativePixelSize = PixelSize::decode(reader);
    screen.scale = reader.readF64();
    screen.maxRefreshRate = reader.readU16();
    return screen;
}

void Hello::encode(WireWriter& writer) const {
    protocolVersion.encode(writer);
    writer.writeString(clientName, "Hello.clientName");
    writer.writeString(deviceModel, "Hello.deviceModel");
    writer.writeString(systemVersion, "Hello.systemVersion");
    writer.writeString(appVersion, "Hello.appVersion");
    capabilities.encode(writer);
    screen.encode(writer);
    writer.writeBool(preferredDisplay.has_value());
    if (preferredDisplay) {
        writer.writeUUID(*preferredDisplay);
    }
}

Hello Hello::decode(WireReader& reader) {
    Hello hello;
    hello.protocolVersion = ProtocolVersion::decode(reader);
    hello.clientName = reader.readString("Hello.clientName");
    hello.deviceModel = reader.readString("Hello.deviceModel");
    hello.systemVersion = reader.readString("Hello.systemVersion");
    hello.appVersion = reader.readString("Hello.appVersion");
    hello.capabilities = ClientCapabilities::decode(reader);
    hello.screen = ClientScreenInfo::decode(reader);
    // The flag byte is required even when no display is preferred.
    if (reader.readOptionalFlag()) {
        hello.preferredDisplay = reader.readUUID();
    }
    return hello;
}

void HelloAck::encode(WireWriter& writer) const {
    protocolVersion.encode(writer);
    writer.writeString(hostName, "HelloAck.hostName");
    writer.writeString(hostModel, "HelloAck.hostModel");
    writer.writeString(systemVersion, "HelloAck.systemVersion");
    writer.writeString(appVersion, "HelloAck.appVersion");
    features.encode(writer);
    permissions.encode(writer);
    writer.writeArray(displays, "HelloAck.displays");
    activeDisplay.encode(writer);
    const std::span<const HostAddress> announced(hostAddresses.data(),
                                                 std::min(hostAddresses.size(), maxHostAddresses));
    writer.writeArray(announced, "HelloAck.hostAddresses");
}

HelloAck HelloAck::decode(WireReader& reader) {
    HelloAck ack;
    ack.protocolVersion = ProtocolVersion::decode(reader);
    ack.hostName = reader.readString("HelloAck.hostName");
    ack.hostModel = reader.readString("HelloAck.hostModel");
    ack.systemVersion = reader.readString("HelloAck.systemVersion");
    ack.appVersion = reader.readString("HelloAck.appVersion");
    ack.features = FeatureFlags::decode(reader);
    ack.permissions = HostPermissionState::decode(reader);
    ack.displays = reader.readArray<DisplayInfo>("HelloAck.displays");
    ack.activeDisplay = DisplayID::decode(reader);
    // Peers that predate announced addresses end the payload here.
    if (!reader.isAtEnd()) {
        ack.hostAddresses = reader.readArray<HostAddress>("HelloAck.hostAddresses");
        if (ack.hostAddresses.size() > maxHostAddresses) {
            ack.hostAddresses.resize(maxHostAddresses);
        }
    }
    return ack;
}

void Goodbye::encode(WireWriter& writer) const {
    writer.writeEnum(reason);
    writer.writeBool(detail.has_value());
    if (detail) {
        writer.writeString(*detail, "Goodbye.detail");
    }
}

Goodbye Goodbye::decode(WireReader& reader) {
    Goodbye goodbye;
    // The reason is checked before the detail flag is looked at.
    goodbye.reason = reader.readEnum<GoodbyeReason>();
    if (reader.readOptionalFlag()) {
        goodbye.detail = reader.readString("Goodbye.detail");
    }
    return goodbye;
}

void PermissionStatus::encode(WireWriter& writer) const { permissions.encode(writer); }

PermissionStatus PermissionStatus::decode(WireReader& reader) {
    return PermissionStatus{HostPermissionState::decode(reader)};
}

void Ping::encode(WireWriter& writer) const {
    writer.writeU32(id);
    clientSendTime.encode(writer);
}

Ping Ping::decode(WireReader& reader) {
    Ping ping;
    ping.id = reader.readU32();
    ping.clientSendTime = ClientTimestamp::decode(reader);
    return ping;
}

void Pong::encode(WireWriter& writer) const {
    writer.writeU32(id);
    clientSendTime.encode(writer);
    hostReceiveTime.encode(writer);
    hostSendTime.encode(writer);
}

Pong Pong::decode(WireReader& reader) {
    Pong pong;
    pong.id = reader.readU32();
    pong.clientSendTime = ClientTimestamp::decode(reader);
    pong.hostReceiveTime = HostTimestamp::decode(reader);
    pong.hostSendTime = HostTimestamp::decode(reader);
    return pong;
}

} // namespace druvel::protocol
