#include "protocol/WireWriter.h"

#include "platform/Saturating.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <new>
#include <stdexcept>

namespace druvel::protocol {

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

std::int64_t saturatingInt64(std::uint64_t n) {
    return n > static_cast<std::uint64_t>(int64Max) ? int64Max : static_cast<std::int64_t>(n);
}

// count + n, stopping at 2^63 - 1.
std::int64_t saturatingAdd(std::int64_t count, std::uint64_t n) {
    return platform::saturatingAdd(count, saturatingInt64(n));
}

template <class Unsigned>
void storeLittleEndian(std::uint8_t* out, Unsigned value) {
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

} // namespace

WireWriter::WireWriter(std::int64_t initialCapacity, std::int64_t limit, std::string fieldName)
    : limit_(limit), fieldName_(std::move(fieldName)) {
    capacity_ = limit < 1 ? 1 : std::min(std::max<std::int64_t>(initialCapacity, 16), limit);
    try {
        buffer_.reserve(static_cast<std::size_t>(capacity_));
    } catch (const std::bad_alloc&) {
        throw WireError::malformed("out of memory");
    } catch (const std::length_error&) {
        throw WireError::malformed("out of memory");
    }
}

void WireWriter::ensureRoom(std::uint64_t n) {
    const std::int64_t needed = saturatingAdd(count(), n);
    if (needed > limit_) {
        throw WireError::oversized(fieldName_, needed, limit_);
    }
    // Capacity is at least 1 while the writer is fresh; after finish() it starts again from 1.
    std::int64_t grown = std::max<std::int64_t>(capacity_, 1);
    while (grown < needed) {
        grown = (limit_ / 2 < grown) ? limit_ : grown * 2;
    }
    if (grown == capacity_) {
        return;
    }
    try {
        buffer_.reserve(static_cast<std::size_t>(grown));
    } catch (const std::bad_alloc&) {
        throw WireError::malformed("out of memory");
    } catch (const std::length_error&) {
        throw WireError::malformed("out of memory");
    }
    capacity_ = grown;
}

void WireWriter::append(const std::uint8_t* bytes, std::size_t n) {
    if (n == 0) {
        return;
    }
    // A writer whose limit is below 1 still holds a 1-byte buffer; the limit, not that byte, decides.
    if (static_cast<std::uint64_t>(capacity_ - count()) < n || limit_ < 1) {
        ensureRoom(n);
    }
    buffer_.insert(buffer_.end(), bytes, bytes + n);
}

void WireWriter::writeU8(std::uint8_t value) { append(&value, 1); }

void WireWriter::writeU16(std::uint16_t value) {
    std::uint8_t bytes[2];
    storeLittleEndian(bytes, value);
    append(bytes, sizeof bytes);
}

void WireWriter::writeU32(std::uint32_t value) {
    std::uint8_t bytes[4];
    storeLittleEndian(bytes, value);
    append(bytes, sizeof bytes);
}

void WireWriter::writeU64(std::uint64_t value) {
    std::uint8_t bytes[8];
    storeLittleEndian(bytes, value);
    append(bytes, sizeof bytes);
}

void WireWriter::writeI32(std::int32_t value) { writeU32(static_cast<std::uint32_t>(value)); }

void WireWriter::writeF32(float value) { writeU32(std::bit_cast<std::uint32_t>(value)); }

void WireWriter::writeF64(double value) { writeU64(std::bit_cast<std::uint64_t>(value)); }

void WireWriter::writeBool(bool value) { writeU8(value ? 1 : 0); }

void WireWriter::writeUUID(const UUID& value) { append(value.bytes.data(), value.bytes.size()); }

void WireWriter::writeVarint(std::uint64_t value) {
    std::uint8_t bytes[8];
    std::size_t length;
    std::uint64_t prefix;
    if (value <= 63) {
        length = 1;
        prefix = 0x00;
    } else if (value <= 16383) {
        length = 2;
        prefix = 0x40;
    } else if (value <= 1073741823) {
        length = 4;
        prefix = 0x80;
    } else if (value <= maxVarint) {
        length = 8;
        prefix = 0xC0;
    } else {
        throw WireError::malformed("varint value " + std::to_string(value) + " exceeds 2^62-1");
    }
    // Big-endian value bits, the length in the first byte's top two bits.
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * (length - 1 - i)));
    }
    bytes[0] = static_cast<std::uint8_t>(bytes[0] | prefix);
    append(bytes, length);
}

void WireWriter::checkRoomFor(std::uint64_t payload) {
    // The room check looks at the payload alone; the length prefix is then written under the
    // ordinary growth rule. The room is negative only for a writer whose limit is below 1.
    const std::int64_t room = limit_ - count();
    if (room < 0 || static_cast<std::uint64_t>(room) < payload) {
        throw WireError::oversized(fieldName_, saturatingAdd(count(), payload), limit_);
    }
}

void WireWriter::writeString(std::string_view text, std::string_view fieldName) {
    const std::uint64_t n = text.size();
    if (n > static_cast<std::uint64_t>(maxStringLength)) {
        throw WireError::oversized(std::string(fieldName), saturatingInt64(n), maxStringLength);
    }
    checkRoomFor(n);
    // A C++ string can hold any bytes; the peer would refuse a malformed one, so it never leaves.
    if (!platform::isValidUtf8(text)) {
        throw WireError::invalidUTF8();
    }
    writeVarint(n);
    append(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void WireWriter::writeBytes(ByteView bytes) {
    checkRoomFor(bytes.size());
    writeVarint(bytes.size());
    append(bytes.data(), bytes.size());
}

void WireWriter::checkArrayCount(std::uint64_t count, std::string_view fieldName) {
    if (count > static_cast<std::uint64_t>(maxArrayCount)) {
        throw WireError::oversized(std::string(fieldName), saturatingInt64(count), maxArrayCount);
    }
}

void WireWriter::patchU16(std::uint16_t value, std::int64_t offset) {
    if (offset < 0 || offset > count() - 2) {
        throw WireError::malformed("patch offset " + std::to_string(offset));
    }
    storeLittleEndian(buffer_.data() + offset, value);
}

Bytes WireWriter::finish() {
    Bytes result = std::move(buffer_);
    buffer_ = Bytes();
    capacity_ = 0;
    return result;
}

} // namespace druvel::protocol

