#pragma once

#include "platform/Bytes.h"
#include "protocol/PacketCipher.h"
#include "transport/PacketFrame.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace druvel::testsupport {

// A data packet opened the way its receiver opens it.
struct OpenedPacket {
    std::uint32_t receiverIndex = 0;
    std::uint64_t packetNumber = 0;
    std::vector<transport::PacketFrame> frames; // up to a padding frame or the first error
    bool malformed = false;
};

// Opens a captured data datagram with the receiving side's cipher; nothing when it is not a data
// datagram or does not authenticate.
std::optional<OpenedPacket> openSessionPacket(ByteView datagram, const protocol::PacketCipher& cipher);

// Seals frame bytes into a data datagram as a peer would send it.
Bytes sealSessionPacket(ByteView frames, std::uint64_t packetNumber, std::uint32_t receiverIndex,
                        const protocol::PacketCipher& cipher);

// The frames of a packet as short text, for asserting on order at a glance: "ack close rel(input)
// dg(pointerMotion) dg(telemetry) nack keepalive", "frag parity", "pad".
std::string frameOrder(const std::vector<transport::PacketFrame>& frames);

// A fresh random 32-byte key as a packet cipher.
std::shared_ptr<const protocol::PacketCipher> makeRandomPacketCipher();

} // namespace druvel::testsupport
