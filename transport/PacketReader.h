#pragma once

#include "platform/Bytes.h"

#include <cstddef>
#include <cstdint>

namespace druvel::transport {

// A read cursor over the bytes of a datagram or of a decrypted frame list. Every read advances the
// position and throws TransportWireError::truncated when fewer bytes remain than it needs; the
// cursor never reads outside the view it was given.
class PacketReader {
public:
    // Starts at `position` (clamped to the end of the bytes).
    explicit PacketReader(ByteView bytes, std::size_t position = 0);

    std::size_t position() const { return position_; }
    std::size_t end() const { return end_; }
    std::size_t remaining() const { return end_ - position_; }
    bool isAtEnd() const { return position_ == end_; }

    std::uint8_t readU8();
    std::uint16_t readU16();
    std::uint32_t readU32();
    std::uint64_t readU64();
    // A variable-length integer (two length bits, then big-endian); longer forms than necessary are
    // accepted.
    std::uint64_t readVarint();
    // A view of the next `count` bytes, valid as long as the bytes given to the reader.
    ByteView readBytes(std::size_t count);

private:
    void require(std::size_t count) const;

    ByteView bytes_;
    std::size_t position_;
    std::size_t end_;
};

} // namespace druvel::transport
