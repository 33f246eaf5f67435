#pragma once

#include <cstdint>
#include <optional>

namespace druvel::transport {

// The first byte of every datagram the transport sends.
enum class PacketKind : std::uint8_t { handshake = 1, data = 2, retry = 3 };

constexpr std::optional<PacketKind> packetKindFromRaw(std::uint8_t raw) {
    if (raw < 1 || raw > 3) {
        return std::nullopt;
    }
    return static_cast<PacketKind>(raw);
}

constexpr std::uint8_t rawValue(PacketKind kind) { return static_cast<std::uint8_t>(kind); }

} // namespace druvel::transport
