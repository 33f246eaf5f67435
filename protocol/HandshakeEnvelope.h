#pragma once

#include "platform/Bytes.h"
#include "protocol/ProtocolVersion.h"

#include <cstdint>
#include <optional>

namespace druvel::protocol {

enum class HandshakePattern : std::uint8_t { xx = 1, ik = 2 };

constexpr std::optional<HandshakePattern> handshakePatternFromRaw(std::uint8_t raw) {
    if (raw == 1) {
        return HandshakePattern::xx;
    }
    if (raw == 2) {
        return HandshakePattern::ik;
    }
    return std::nullopt;
}

// One Noise message in its handshake datagram envelope. The transport writes and parses the datagram;
// the Noise layer reads the header fields for its prologue.
struct HandshakeEnvelope {
    ProtocolVersion protocolVersion;
    HandshakePattern pattern = HandshakePattern::xx;
    std::uint8_t messageIndex = 0;
    std::uint32_t senderIndex = 0;
    std::uint32_t receiverIndex = 0;
    Bytes noiseMessage;

    bool operator==(const HandshakeEnvelope&) const = default;
};

} // namespace druvel::protocol
