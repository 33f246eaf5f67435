#pragma once

#include "platform/Bytes.h"
#include "protocol/HandshakeEnvelope.h"
#include "protocol/ProtocolVersion.h"

#include <array>
#include <cstdint>

// The Noise prologue both sides hash before the handshake: the tag "druvel/1" followed by the first
// 15 bytes of the initiator's first handshake datagram (kind byte, version, pattern, message index,
// sender and receiver index), 23 bytes in all. Binding the envelope's header into the handshake means
// a tampered header makes the first authenticated decryption fail.
namespace druvel::security::NoisePrologue {

inline constexpr std::array<std::uint8_t, 8> tag{'d', 'r', 'u', 'v', 'e', 'l', '/', '1'};
inline constexpr std::size_t length = 23;

Bytes make(protocol::ProtocolVersion protocolVersion, protocol::HandshakePattern pattern, std::uint8_t messageIndex,
           std::uint32_t senderIndex, std::uint32_t receiverIndex);
Bytes make(const protocol::HandshakeEnvelope& envelope);

} // namespace druvel::security::NoisePrologue
