#include "transport/PacketReader.h"

#include "transport/TransportWireError.h"

#include <algorithm>

namespace druvel::transport {

PacketReader::PacketReader(ByteView bytes, std::size_t position)
    : bytes_(bytes), position_(std::min(position, bytes.size())), end_(bytes.size()) {}

void PacketReader::require(std::size_t count) const {
    if (count > remaining()) {
        throw TransportWireError::truncated();
    }
}

std::uint8_t PacketReader::readU8() {
    require(1);
    return bytes_[position_++];
}

std::uint16_t PacketReader::readU16() {
    require(2);
    const auto value =
        static_cast<std::uint16_t>(bytes_[position_] | (static_cast<unsigned>(bytes_[position_ + 1]) << 8));
    position_ += 2;
    return value;
}

std::uint32_t PacketReader::readU32() {
    require(4);
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(bytes_[position_ + i]) << (8 * i);
    }
    position_ += 4;
    return value;
}

std::uint64_t PacketReader::readU64() {
    require(8);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        value |= static_cast<std::uint64_t>(bytes_[position_ + i]) << (8 * i);
    }
    position_ += 8;
    return value;
}

std::uint64_t PacketReader::readVarint() {
    require(1);
    const std::uint8_t first = bytes_[position_];
    const std::size_t length = std::size_t{1} << (first >> 6);
    require(length);
    std::uint64_t value = first & 0x3F;
    for (std::size_t i = 1; i < length; ++i) {
        value = (value << 8) | bytes_[position_ + i];
    }
    position_ += length;
    return value;
}

ByteView PacketReader::readBytes(std::size_t count) {
    require(count);
    const ByteView view = bytes_.subspan(position_, count);
    position_ += count;
    return view;
}

} // namespace druvel::transport
