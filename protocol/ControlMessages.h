#pragma once

#include "protocol/ChromaFormat.h"
#include "protocol/ClientTimestamp.h"
#include "protocol/DisplayID.h"
#include "protocol/DisplayInfo.h"
#include "protocol/FeatureFlags.h"
#include "protocol/Geometry.h"
#include "protocol/GoodbyeReason.h"
#include "protocol/HostAddress.h"
#include "protocol/HostPermissionState.h"
#include "protocol/HostTimestamp.h"
#include "protocol/ProtocolVersion.h"
#include "protocol/UUID.h"
#include "protocol/ValueHash.h"
#include "protocol/VideoCodec.h"
#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace druvel::protocol {

// Messages that open, describe and close a session and measure its round trip. Each record's
// encode/decode handles its payload only; the two-byte type code in front of it (typeCode) is the
// message codec's business.

// What the client can decode and use (inside Hello only).
struct ClientCapabilities {
    std::vector<VideoCodec> codecs;           // at most 4,096
    std::vector<ChromaFormat> chromaFormats;  // at most 4,096
    std::uint32_t maxDecodePixels = 0;        // largest picture the client decodes
    std::uint16_t maxFrameRate = 0;
    FeatureFlags features;

    void encode(WireWriter& writer) const;
    static ClientCapabilities decode(WireReader& reader);

    bool operator==(const ClientCapabilities&) const = default;
};

// The client's screen (inside Hello only), 18 bytes.
struct ClientScreenInfo {
    PixelSize nativePixelSize;
    double scale = 0;
    std::uint16_t maxRefreshRate = 0;

    void encode(WireWriter& writer) const;
    static ClientScreenInfo decode(WireReader& reader);

    bool operator==(const ClientScreenInfo&) const = default;
};

// The client's greeting (0x0001).
struct Hello {
    static constexpr std::uint16_t typeCode = 0x0001;

    ProtocolVersion protocolVersion;
    std::string clientName;
    std::string deviceModel;
    std::string systemVersion;
    std::string appVersion;
    ClientCapabilities capabilities;
    ClientScreenInfo screen;
    std::optional<UUID> preferredDisplay;  // a DisplayInfo uuid; absent lets the host choose

    void encode(WireWriter& writer) const;
    static Hello decode(WireReader& reader);

    bool operator==(const Hello&) const = default;
};

// The host's answer to Hello (0x0002).
struct HelloAck {
    static constexpr std::uint16_t typeCode = 0x0002;
    // Only this many announced addresses travel; further ones are dropped on writing and on reading.
    static constexpr std::size_t maxHostAddresses = 16;

    ProtocolVersion protocolVersion;
    std::string hostName;
    std::string hostModel;
    std::string systemVersion;
    std::string appVersion;
    FeatureFlags features;  // the features both sides will use
    HostPermissionState permissions;
    std::vector<DisplayInfo> displays;  // at most 4,096
    DisplayID activeDisplay;            // the display being streamed
    // Addresses under which the host can be reached. Optional at the end of the payload: a peer
    // that leaves it out sends an empty list.
    std::vector<HostAddress> hostAddresses;

    void encode(WireWriter& writer) const;
    static HelloAck decode(WireReader& reader);

    bool operator==(const HelloAck&) const = default;
};

// Sent by either side before it ends the session (0x0003).
struct Goodbye {
    static constexpr std::uint16_t typeCode = 0x0003;

    GoodbyeReason reason = GoodbyeReason::normal;
    std::optional<std::string> detail;  // free text for people

    void encode(WireWriter& writer) const;
    static Goodbye decode(WireReader& reader);

    bool operator==(const Goodbye&) const = default;
};

// The host's permissions after a change (0x0004), 1 payload byte.
struct PermissionStatus {
    static constexpr std::uint16_t typeCode = 0x0004;

    HostPermissionState permissions;

    void encode(WireWriter& writer) const;
    static PermissionStatus decode(WireReader& reader);

    bool operator==(const PermissionStatus&) const = default;
};

// The client's round-trip probe (0x0005), 12 payload bytes.
struct Ping {
    static constexpr std::uint16_t typeCode = 0x0005;

    std::uint32_t id = 0;  // chosen by the client, echoed in Pong
    ClientTimestamp clientSendTime;

    void encode(WireWriter& writer) const;
    static Ping decode(WireReader& reader);

    bool operator==(const Ping&) const = default;
};

// The host's answer to a Ping (0x0006), 28 payload bytes.
struct Pong {
    static constexpr std::uint16_t typeCode = 0x0006;

    std::uint32_t id = 0;            // the ping's id
    ClientTimestamp clientSendTime;  // the ping's clientSendTime, unchanged
    HostTimestamp hostReceiveTime;   // when the host took the ping, microseconds
    HostTimestamp hostSendTime;      // when the host answered, never earlier than hostReceiveTime

    void encode(WireWriter& writer) const;
    static Pong decode(WireReader& reader);

    bool operator==(const Pong&) const = default;
};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::ClientCapabilities> {
    std::size_t operator()(const druvel::protocol::ClientCapabilities& m) const noexcept {
        using namespace druvel::protocol;
        std::size_t seed = std::hash<std::size_t>{}(m.codecs.size());
        for (const auto codec : m.codecs) {
            hashCombine(seed, std::hash<VideoCodec>{}(codec));
        }
        hashCombine(seed, std::hash<std::size_t>{}(m.chromaFormats.size()));
        for (const auto chroma : m.chromaFormats) {
            hashCombine(seed, std::hash<ChromaFormat>{}(chroma));
        }
        hashCombine(seed, std::hash<std::uint32_t>{}(m.maxDecodePixels));
        hashCombine(seed, std::hash<std::uint16_t>{}(m.maxFrameRate));
        hashCombine(seed, std::hash<FeatureFlags>{}(m.features));
        return seed;
    }
};

template <>
struct std::hash<druvel::protocol::ClientScreenInfo> {
    std::size_t operator()(const druvel::protocol::ClientScreenInfo& m) const noexcept {
        using namespace druvel::protocol;
        std::size_t seed = std::hash<PixelSize>{}(m.nativePixelSize);
        hashCombine(seed, hashDouble(m.scale));
        hashCombine(seed, std::hash<std::uint16_t>{}(m.maxRefreshRate));
        return seed;
    }
};

template <>
struct std::hash<druvel::protocol::Hello> {
    std::size_t operator()(const druvel::protocol::Hello& m) const noexcept {
        using namespace druvel::protocol;
        std::size_t seed = std::hash<ProtocolVersion>{}(m.protocolVersion);
        hashCombine(seed, hashText(m.clientName));
        hashCombine(seed, hashText(m.deviceModel));
        hashCombine(seed, hashText(m.systemVersion));
        hashCombine(seed, hashText(m.appVersion));
        hashCombine(seed, std::hash<ClientCapabilities>{}(m.capabilities));
        hashCombine(seed, std::hash<ClientScreenInfo>{}(m.screen));
        hashCombine(seed, std::hash<bool>{}(m.preferredDisplay.has_value()));
        if (m.preferredDisplay) {
            hashCombine(seed, std::hash<UUID>{}(*m.preferredDisplay));
        }
        return seed;
    }
};

template <>
struct std::hash<druvel::protocol::HelloAck> {
    std::size_t operator()(const druvel::protocol::HelloAck& m) const noexcept {
        using namespace druvel::protocol;
        std::size_t seed = std::hash<ProtocolVersion>{}(m.protocolVersion);
        hashCombine(seed, hashText(m.hostName));
        hashCombine(seed, hashText(m.hostModel));
        hashCombine(seed, hashText(m.systemVersion));
        hashCombine(seed, hashText(m.appVersion));
        hashCombine(seed, std::hash<FeatureFlags>{}(m.features));
        hashCombine(seed, std::hash<HostPermissionState>{}(m.permissions));
        hashCombine(seed, std::hash<std::size_t>{}(m.displays.size()));
        for (const auto& display : m.displays) {
            hashCombine(seed, std::hash<DisplayInfo>{}(display));
        }
        hashCombine(seed, std::hash<DisplayID>{}(m.activeDisplay));
        hashCombine(seed, std::hash<std::size_t>{}(m.hostAddresses.size()));
        for (const auto& address : m.hostAddresses) {
            hashCombine(seed, std::hash<HostAddress>{}(address));
        }
        return seed;
    }
};

template <>
struct std::hash<druvel::protocol::Goodbye> {
    std::size_t operator()(const druvel::protocol::Goodbye& m) const noexcept {
        using namespace druvel::protocol;
        std::size_t seed = std::hash<GoodbyeReason>{}(m.reason);
        hashCombine(seed, std::hash<bool>{}(m.detail.has_value()));
        if (m.detail) {
            hashCombine(seed, hashText(*m.detail));
        }
        return seed;
    }
};

template <>
struct std::hash<druvel::protocol::PermissionStatus> {
    std::size_t operator()(const druvel::protocol::PermissionStatus& m) const noexcept {
        return std::hash<druvel::protocol::HostPermissionState>{}(m.permissions);
    }
};

template <>
struct std::hash<druvel::protocol::Ping> {
    std::size_t operator()(const druvel::protocol::Ping& m) const noexcept {
        using namespace druvel::protocol;
        std::size_t seed = std::hash<std::uint32_t>{}(m.id);
        hashCombine(seed, std::hash<ClientTimestamp>{}(m.clientSendTime));
        return seed;
    }
};

template <>
struct std::hash<druvel::protocol::Pong> {
    std::size_t operator()(const druvel::protocol::Pong& m) const noexcept {
        using namespace druvel::protocol;
        std::size_t seed = std::hash<std::uint32_t>{}(m.id);
        hashCombine(seed, std::hash<ClientTimestamp>{}(m.clientSendTime));
        hashCombine(seed, std::hash<HostTimestamp>{}(m.hostReceiveTime));
        hashCombine(seed, std::hash<HostTimestamp>{}(m.hostSendTime));
        return seed;
    }
};
