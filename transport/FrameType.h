#pragma once

#include <cstdint>
#include <optional>

namespace druvel::transport {

// The first byte of every frame inside a data packet.
enum class FrameType : std::uint8_t {
    padding = 0,
    ack = 1,
    reliable = 2,
    datagram = 3,
    videoFragment = 4,
    videoFEC = 5,
    videoNACK = 6,
    close = 7,
    keepalive = 8,
};

constexpr std::optional<FrameType> frameTypeFromRaw(std::uint8_t raw) {
    if (raw > 8) {
        return std::nullopt;
    }
    return static_cast<FrameType>(raw);
}

constexpr std::uint8_t rawValue(FrameType type) { return static_cast<std::uint8_t>(type); }

} // namespace druvel::transport
