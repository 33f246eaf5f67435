#include "protocol/WireReader.h"

#include "platform/Utf8.h"

#include <bit>
#include <cstring>

namespace druvel::protocol {

namespace {

template <class Unsigned>
Unsigned loadLittleEndian(const std::uint8_t* bytes) {
    Unsigned value = 0;
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
        value = static_cast<Unsigned>(value | static_cast<Unsigned>(static_cast<Unsigned>(bytes[i]) << (8 * i)));
    }
    return value;
}

} // namespace

const std::uint8_t* WireReader::take(std::size_t width) {
    const std::size_t left = bytes_.size() - position_;
    if (left < width) {
        throw WireError::truncated(static_cast<std::int64_t>(width), static_cast<std::int64_t>(left));
    }
    const std::uint8_t* start = bytes_.data() + position_;
    position_ += width;
    return start;
}

std::uint8_t WireReader::readU8() { return *take(1); }

std::uint16_t WireReader::readU16() { return loadLittleEndian<std::uint16_t>(take(2)); }

std::uint32_t WireReader::readU32() { return loadLittleEndian<std::uint32_t>(take(4)); }

std::uint64_t WireReader::readU64() { return loadLittleEndian<std::uint64_t>(take(8)); }

std::int32_t WireReader::readI32() { return static_cast<std::int32_t>(readU32()); }

float WireReader::readF32() { return std::bit_cast<float>(readU32()); }

double WireReader::readF64() { return std::bit_cast<double>(readU64()); }

UUID WireReader::readUUID() {
    UUID value;
    std::memcpy(value.bytes.data(), take(16), 16);
    return value;
}

bool WireReader::readBool() {
    const std::uint8_t byte = readU8();
    if (byte > 1) {
        throw WireError::malformed("Bool byte " + std::to_string(byte));
    }
    return byte == 1;
}

bool WireReader::readOptionalFlag() {
    const std::uint8_t byte = readU8();
    if (byte > 1) {
        throw WireError::malformed("Optional flag byte " + std::to_string(byte));
    }
    return byte == 1;
}

std::uint64_t WireReader::readVarint() {
    if (isAtEnd()) {
        throw WireError::truncated(1, 0);
    }
    const std::size_t length = std::size_t{1} << (bytes_[position_] >> 6);
    const std::uint8_t* bytes = take(length);
    std::uint64_t value = bytes[0] & 0x3F;
    for (std::size_t i = 1; i < length; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

std::string WireReader::readString(std::string_view fieldName) {
    const std::uint64_t n = readVarint();
    if (n > static_cast<std::uint64_t>(maxStringLength)) {
        throw WireError::oversized(std::string(fieldName), static_cast<std::int64_t>(n), maxStringLength);
    }
    const std::size_t left = bytes_.size() - position_;
    if (left < n) {
        throw WireError::truncated(static_cast<std::int64_t>(n), static_cast<std::int64_t>(left));
    }
    const ByteView text = bytes_.subspan(position_, static_cast<std::size_t>(n));
    if (!platform::isValidUtf8(text)) {
        throw WireError::invalidUTF8();
    }
    position_ += text.size();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

Bytes WireReader::readBytes() {
    const std::uint64_t n = readVarint();
    const std::size_t left = bytes_.size() - position_;
    if (left < n) {
        throw WireError::truncated(static_cast<std::int64_t>(n), static_cast<std::int64_t>(left));
    }
    const std::uint8_t* start = take(static_cast<std::size_t>(n));
    return Bytes(start, start + n);
}

std::uint64_t WireReader::readArrayCount(std::string_view fieldName) {
    const std::uint64_t count = readVarint();
    if (count > static_cast<std::uint64_t>(maxArrayCount)) {
        throw WireError::oversized(std::string(fieldName), static_cast<std::int64_t>(count), maxArrayCount);
    }
    return count;
}

} // namespace druvel::protocol
