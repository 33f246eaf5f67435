#pragma once

#include "platform/Bytes.h"
#include "protocol/UUID.h"
#include "protocol/WireEnum.h"
#include "protocol/WireError.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace druvel::protocol {

// A read cursor over one received byte range for one decode call. The bytes are owned by the caller
// and must outlive the reader. Decoding is strict: a read past the end throws `truncated`(width or
// announced length, bytes left); after any WireError the reader is discarded.
class WireReader {
public:
    static constexpr std::int64_t maxStringLength = 65536;
    static constexpr std::int64_t maxArrayCount = 4096;

    explicit WireReader(ByteView bytes) : bytes_(bytes) {}

    std::uint8_t readU8();
    std::uint16_t readU16();
    std::uint32_t readU32();
    std::uint64_t readU64();
    std::int32_t readI32();
    float readF32();  // any bit pattern, NaN included
    double readF64();
    UUID readUUID();

    // 0 is false, 1 is true; any other byte is `malformed`("Bool byte {N}").
    bool readBool();
    // 0: absent; 1: a value follows; any other byte is `malformed`("Optional flag byte {N}").
    bool readOptionalFlag();

    // The length comes from the first byte; longer-than-needed encodings are accepted.
    std::uint64_t readVarint();

    // A varint byte count, then that many bytes of well-formed UTF-8. A count above 65,536 is
    // `oversized`(fieldName, count, 65536), refused before any byte of the text is looked at.
    std::string readString(std::string_view fieldName);

    // A varint length, then that many bytes, copied.
    Bytes readBytes();

    // One enumeration byte; a byte outside the table is `invalidEnumValue`(the type's name, byte).
    template <WireEnumeration E>
    E readEnum() {
        const std::uint8_t raw = readU8();
        if (const auto value = WireEnum<E>::fromRaw(raw)) {
            return *value;
        }
        throw WireError::invalidEnumValue(std::string(WireEnum<E>::typeName), raw);
    }

    // A varint element count, then each element through `readElement(reader)`. A count above 4,096
    // is `oversized`(fieldName, count, 4096) before any element is read; room is reserved for no
    // more elements than there are bytes left, so a forged count cannot force a large allocation.
    template <class ElementReader>
    auto readArray(std::string_view fieldName, ElementReader&& readElement)
        -> std::vector<std::decay_t<std::invoke_result_t<ElementReader&, WireReader&>>> {
        const std::uint64_t count = readArrayCount(fieldName);
        std::vector<std::decay_t<std::invoke_result_t<ElementReader&, WireReader&>>> elements;
        elements.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, static_cast<std::uint64_t>(remaining()))));
        for (std::uint64_t i = 0; i < count; ++i) {
            elements.push_back(readElement(*this));
        }
        return elements;
    }

    // The same for element types with their own `static T decode(WireReader&)`.
    template <class T>
    std::vector<T> readArray(std::string_view fieldName) {
        return readArray(fieldName, [](WireReader& reader) { return T::decode(reader); });
    }

    std::int64_t position() const { return static_cast<std::int64_t>(position_); }
    std::int64_t remaining() const { return static_cast<std::int64_t>(bytes_.size() - position_); }
    bool isAtEnd() const { return position_ == bytes_.size(); }

private:
    // The next `width` bytes, consumed; `truncated`(width, remaining) when fewer are left.
    const std::uint8_t* take(std::size_t width);
    std::uint64_t readArrayCount(std::string_view fieldName);

    ByteView bytes_;
    std::size_t position_ = 0;
};

} // namespace druvel::protocol
