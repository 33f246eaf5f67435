#pragma once

#include "platform/Bytes.h"
#include "protocol/UUID.h"
#include "protocol/WireEnum.h"
#include "protocol/WireError.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace druvel::protocol {

// A bounded, growable byte writer for one encode call. Every value is appended little-endian and
// unpadded; no write can take the written count past the limit. Any failure throws WireError and
// leaves what was written before it unchanged; the caller then discards the writer.
class WireWriter {
public:
    // The largest string on the wire, in UTF-8 bytes, and the most elements an array may carry.
    static constexpr std::int64_t maxStringLength = 65536;
    static constexpr std::int64_t maxArrayCount = 4096;
    // The largest value a variable-length integer can hold, 2^62 - 1.
    static constexpr std::uint64_t maxVarint = (std::uint64_t{1} << 62) - 1;

    // Allocates min(max(initialCapacity, 16), limit) bytes, or 1 byte when limit < 1. `fieldName`
    // is reported as the field of an `oversized` error when the limit is hit.
    WireWriter(std::int64_t initialCapacity, std::int64_t limit, std::string fieldName);

    WireWriter(const WireWriter&) = delete;
    WireWriter& operator=(const WireWriter&) = delete;

    void writeU8(std::uint8_t value);
    void writeU16(std::uint16_t value);
    void writeU32(std::uint32_t value);
    void writeU64(std::uint64_t value);
    void writeI32(std::int32_t value);
    void writeF32(float value);  // the IEEE 754 bit pattern, NaN payloads included
    void writeF64(double value);
    void writeBool(bool value);  // also the flag byte of an optional value: 1 present, 0 absent
    void writeUUID(const UUID& value);

    // Shortest form of the variable-length integer; a value above 2^62 - 1 is refused.
    void writeVarint(std::uint64_t value);

    // Byte count as a varint, then the bytes. Refused when above 65,536 bytes (naming `fieldName`),
    // when not well-formed UTF-8, or when the bytes alone do not fit the room left.
    void writeString(std::string_view text, std::string_view fieldName);

    // Length as a varint, then the bytes. Refused when the bytes alone do not fit the room left.
    void writeBytes(ByteView bytes);

    // One enumeration byte.
    template <WireEnumeration E>
    void writeEnum(E value) {
        writeU8(static_cast<std::uint8_t>(value));
    }

    // Element count as a varint, then each element through `writeElement(writer, element)`.
    // More than 4,096 elements are refused before anything is written.
    template <class Range, class ElementWriter>
    void writeArray(const Range& elements, std::string_view fieldName, ElementWriter&& writeElement) {
        const auto count = static_cast<std::uint64_t>(std::size(elements));
        checkArrayCount(count, fieldName);
        writeVarint(count);
        for (const auto& element : elements) {
            writeElement(*this, element);
        }
    }

    // The same for elements with their own `encode(WireWriter&) const`.
    template <class Range>
    void writeArray(const Range& elements, std::string_view fieldName) {
        writeArray(elements, fieldName, [](WireWriter& writer, const auto& element) { element.encode(writer); });
    }

    // Overwrites two bytes already written at `offset` with `value`, little-endian.
    void patchU16(std::uint16_t value, std::int64_t offset);

    // Hands the written bytes over without copying; the writer is empty afterwards.
    Bytes finish();

    // Makes room for n more bytes under the growth rule: the capacity doubles, or becomes the limit
    // once half the limit is below it, until the bytes fit. Beyond the limit: `oversized` with the
    // writer's field name and the count that would be needed, and nothing is written.
    void ensureRoom(std::uint64_t n);

    std::int64_t count() const { return static_cast<std::int64_t>(buffer_.size()); }
    std::int64_t capacity() const { return capacity_; }
    std::int64_t limit() const { return limit_; }
    const std::string& fieldName() const { return fieldName_; }

private:
    void append(const std::uint8_t* bytes, std::size_t n);
    void checkRoomFor(std::uint64_t payload);
    static void checkArrayCount(std::uint64_t count, std::string_view fieldName);

    Bytes buffer_;
    std::int64_t capacity_ = 0;
    std::int64_t limit_ = 0;
    std::string fieldName_;
};

} // namespace druvel::protocol
