#include "security/NoisePrologue.h"

namespace druvel::security::NoisePrologue {

namespace {

void appendLittleEndian(Bytes& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Kind byte of a handshake datagram.
constexpr std::uint8_t handshakeKind = 0x01;

} // namespace

Bytes make(protocol::ProtocolVersion protocolVersion, protocol::HandshakePattern pattern, std::uint8_t messageIndex,
           std::uint32_t senderIndex, std::uint32_t receiverIndex) {
    Bytes prologue(tag.begin(), tag.end());
    prologue.reserve(length);
    prologue.push_back(handshakeKind);
    appendLittleEndian(prologue, protocolVersion.major, 2);
    appendLittleEndian(prologue, protocolVersion.minor, 2);
    prologue.push_back(static_cast<std::uint8_t>(pattern));
    prologue.push_back(messageIndex);
    appendLittleEndian(prologue, senderIndex, 4);
    appendLittleEndian(prologue, receiverIndex, 4);
    return prologue;
}

Bytes make(const protocol::HandshakeEnvelope& envelope) {
    return make(envelope.protocolVersion, envelope.pattern, envelope.messageIndex, envelope.senderIndex,
                envelope.receiverIndex);
}

} // namespace druvel::security::NoisePrologue
