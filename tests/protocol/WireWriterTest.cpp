#include "protocol/WireWriter.h"

#include "WireTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace druvel::protocol {
namespace {

using wiretest::hex;
using wiretest::written;

struct VarintCase {
    std::uint64_t value;
    Bytes encoding;
};

const VarintCase varintCases[] = {
    {0, hex({0x00})},
    {37, hex({0x25})},
    {63, hex({0x3F})},
    {64, hex({0x40, 0x40})},
    {300, hex({0x41, 0x2C})},
    {16383, hex({0x7F, 0xFF})},
    {16384, hex({0x80, 0x00, 0x40, 0x00})},
    {1073741823, hex({0xBF, 0xFF, 0xFF, 0xFF})},
    {1073741824, hex({0xC0, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00})},
    {(std::uint64_t{1} << 62) - 1, hex({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
};

TEST(WireWriterVarint, WritesTheShortestFormAndReadsItBack) {
    for (const auto& c : varintCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(written([&](WireWriter& w) { w.writeVarint(c.value); }), c.encoding);
        WireReader reader(c.encoding);
        EXPECT_EQ(reader.readVarint(), c.value);
        EXPECT_TRUE(reader.isAtEnd());
    }
}

TEST(WireWriterVarint, RefusesValuesAbove2To62Minus1WithoutWriting) {
    for (const std::uint64_t value : {std::uint64_t{1} << 62, std::numeric_limits<std::uint64_t>::max()}) {
        WireWriter writer(64, 1024, "message");
        writer.writeU8(0xAA);
        EXPECT_WIRE_ERROR(WireError::malformed("varint value " + std::to_string(value) + " exceeds 2^62-1"),
                          writer.writeVarint(value));
        EXPECT_EQ(writer.finish(), hex({0xAA}));
    }
    EXPECT_EQ(WireError::malformed("varint value 4611686018427387904 exceeds 2^62-1").description(),
              "malformed(\"varint value 4611686018427387904 exceeds 2^62-1\")");
}

TEST(WireWriterFixedForms, AreLittleEndianAndUnpadded) {
    UUID uuid;
    for (std::uint8_t i = 0; i < 16; ++i) {
        uuid.bytes[i] = static_cast<std::uint8_t>(0xF0 | i);
    }
    const Bytes bytes = written([&](WireWriter& w) {
        w.writeU8(0x7E);
        w.writeU16(0x0201);
        w.writeU32(0x04030201);
        w.writeU64(0x0807060504030201ULL);
        w.writeI32(-2);
        w.writeF32(1.0f);
        w.writeF64(-2.0);
        w.writeBool(true);
        w.writeBool(false);
        w.writeUUID(uuid);
    });
    Bytes expected = hex({0x7E, 0x01, 0x02, 0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                          0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0xC0, 0x01, 0x00});
    expected.insert(expected.end(), uuid.bytes.begin(), uuid.bytes.end());
    EXPECT_EQ(bytes, expected);
}

TEST(WireWriterFixedForms, FloatsKeepTheirBitPatterns) {
    const float nanWithPayload = std::bit_cast<float>(std::uint32_t{0x7FC12345});
    const double negativeZero = -0.0;
    const Bytes bytes = written([&](WireWriter& w) {
        w.writeF32(nanWithPayload);
        w.writeF64(negativeZero);
        w.writeF64(std::numeric_limits<double>::infinity());
    });
    WireReader reader(bytes);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(reader.readF32()), 0x7FC12345u);
    const double zero = reader.readF64();
    EXPECT_EQ(zero, 0.0);
    EXPECT_TRUE(std::signbit(zero));
    EXPECT_TRUE(std::isinf(reader.readF64()));
}

TEST(WireWriterString, EmptyTextIsOneZeroByte) {
    EXPECT_EQ(written([](WireWriter& w) { w.writeString("", "Hello.clientName"); }), hex({0x00}));
}

TEST(WireWriterString, TakesUpTo65536BytesAndNamesTheFieldBeyond) {
    const std::string largest(65536, 'x');
    const Bytes bytes = written([&](WireWriter& w) { w.writeString(largest, "Hello.clientName"); });
    ASSERT_EQ(bytes.size(), 4u + 65536u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), hex({0x80, 0x01, 0x00, 0x00}));

    WireWriter writer(64, 1 << 20, "message");
    EXPECT_WIRE_ERROR(WireError::oversized("Hello.clientName", 65537, 65536),
                      writer.writeString(std::string(65537, 'x'), "Hello.clientName"));
    EXPECT_EQ(writer.count(), 0);
}

TEST(WireWriterString, RefusesMalformedUTF8BeforeWritingAnything) {
    const std::string malformed[] = {"\xC0\x80", "a\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xE4\xB8"};
    for (const auto& text : malformed) {
        WireWriter writer(64, 1024, "message");
        writer.writeU8(9);
        EXPECT_WIRE_ERROR(WireError::invalidUTF8(), writer.writeString(text, "TextInput.text"));
        EXPECT_EQ(writer.finish(), hex({9}));
    }
    EXPECT_EQ(written([](WireWriter& w) { w.writeString("\xEF\xBB\xBF", "f"); }), hex({0x03, 0xEF, 0xBB, 0xBF}));
}

TEST(WireWriterLimit, SeventeenthByteUnderLimit16IsOversizedAndKeepsTheFirst16) {
    WireWriter writer(64, 16, "VideoFrameMetadata");
    for (std::uint8_t i = 0; i < 16; ++i) {
        writer.writeU8(i);
    }
    EXPECT_WIRE_ERROR(WireError::oversized("VideoFrameMetadata", 17, 16), writer.writeU8(16));
    // A wider write that does not fit writes none of its bytes either.
    EXPECT_WIRE_ERROR(WireError::oversized("VideoFrameMetadata", 24, 16), writer.writeU64(1));
    const Bytes bytes = writer.finish();
    ASSERT_EQ(bytes.size(), 16u);
    for (std::uint8_t i = 0; i < 16; ++i) {
        EXPECT_EQ(bytes[i], i);
    }
}

// The room check of a string or byte string looks at its bytes, not at its length prefix: the
// reported length differs by the prefix depending on which check fires.
TEST(WireWriterLimit, StringAndBytesRoomCheckIgnoresTheLengthPrefix) {
    auto writerAt90 = [] {
        auto writer = std::make_unique<WireWriter>(16, 100, "message");
        for (int i = 0; i < 90; ++i) {
            writer->writeU8(0);
        }
        return writer;
    };
    {
        // 11 bytes do not fit the 10 left: refused before the prefix.
        auto writer = writerAt90();
        EXPECT_WIRE_ERROR(WireError::oversized("message", 101, 100), writer->writeString(std::string(11, 'a'), "f"));
        EXPECT_EQ(writer->count(), 90);
        EXPECT_WIRE_ERROR(WireError::oversized("message", 101, 100), writer->writeBytes(Bytes(11, 1)));
        EXPECT_EQ(writer->count(), 90);
    }
    {
        // 10 bytes pass the check, the prefix is written, and the bytes then hit the limit.
        auto writer = writerAt90();
        EXPECT_WIRE_ERROR(WireError::oversized("message", 101, 100), writer->writeString(std::string(10, 'a'), "f"));
        EXPECT_EQ(writer->count(), 91);
    }
    {
        auto writer = writerAt90();
        writer->writeBytes(Bytes(9, 1));
        EXPECT_EQ(writer->count(), 100);
    }
}

TEST(WireWriterCapacity, StartsClampedBetween16AndTheLimit) {
    struct Case {
        std::int64_t initial, limit, capacity;
    };
    const Case cases[] = {
        {0, 262144, 16}, {-5, 262144, 16}, {64, 262144, 64}, {1000, 100, 100},
        {16, 8, 8},      {5, 0, 1},        {5, -3, 1},     {1 << 20, 262144, 262144},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.initial << " / " << c.limit);
        EXPECT_EQ(WireWriter(c.initial, c.limit, "f").capacity(), c.capacity);
    }
    WireWriter unusable(64, 0, "message");
    EXPECT_WIRE_ERROR(WireError::oversized("message", 1, 0), unusable.writeU8(1));
    // A string or byte string is refused by the room check itself, naming its own length, whatever
    // the sign of the limit.
    for (const std::int64_t limit : {std::int64_t{0}, std::int64_t{-3}}) {
        SCOPED_TRACE(limit);
        WireWriter refusing(64, limit, "message");
        EXPECT_WIRE_ERROR(WireError::oversized("message", 5, limit), refusing.writeString("abcde", "f"));
        EXPECT_WIRE_ERROR(WireError::oversized("message", 5, limit), refusing.writeBytes(Bytes(5, 1)));
        EXPECT_EQ(refusing.count(), 0);
    }
}

TEST(WireWriterCapacity, DoublesUpToTheMessageLimit) {
    WireWriter writer(64, 262144, "message");
    std::vector<std::int64_t> capacities{writer.capacity()};
    for (int i = 0; i < 262144; ++i) {
        writer.writeU8(static_cast<std::uint8_t>(i));
        if (writer.capacity() != capacities.back()) {
            capacities.push_back(writer.capacity());
        }
    }
    EXPECT_EQ(capacities, (std::vector<std::int64_t>{64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768,
                                                     65536, 131072, 262144}));
    EXPECT_WIRE_ERROR(WireError::oversized("message", 262145, 262144), writer.writeU8(0));
    EXPECT_EQ(writer.finish().size(), 262144u);
}

TEST(WireWriterCapacity, TakesTheLimitOnceHalfOfItIsBelowTheCapacity) {
    WireWriter writer(16, 100, "f");
    std::vector<std::int64_t> capacities{writer.capacity()};
    for (int i = 0; i < 100; ++i) {
        writer.writeU8(1);
        if (writer.capacity() != capacities.back()) {
            capacities.push_back(writer.capacity());
        }
    }
    EXPECT_EQ(capacities, (std::vector<std::int64_t>{16, 32, 64, 100}));
}

TEST(WireWriterCapacity, EnsureRoomReportsTheSaturatedNeed) {
    WireWriter writer(16, 1000, "f");
    writer.writeU8(1);
    writer.ensureRoom(500);
    EXPECT_EQ(writer.capacity(), 512);
    EXPECT_WIRE_ERROR(WireError::oversized("f", std::numeric_limits<std::int64_t>::max(), 1000),
                      writer.ensureRoom(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_WIRE_ERROR(WireError::oversized("f", 1001, 1000), writer.ensureRoom(1000));
    EXPECT_EQ(writer.count(), 1);
}

TEST(WireWriterArray, TakesUpTo4096ElementsAndRefuses4097BeforeWriting) {
    const std::vector<std::uint8_t> largest(4096, 7);
    const Bytes bytes = written([&](WireWriter& w) {
        w.writeArray(largest, "ClipboardOffer.types", [](WireWriter& ww, std::uint8_t b) { ww.writeU8(b); });
    });
    ASSERT_EQ(bytes.size(), 2u + 4096u);
    EXPECT_EQ(bytes[0], 0x50);
    EXPECT_EQ(bytes[1], 0x00);

    WireWriter writer(64, 1 << 20, "message");
    int elementsWritten = 0;
    EXPECT_WIRE_ERROR(WireError::oversized("ClipboardOffer.types", 4097, 4096),
                      writer.writeArray(std::vector<std::uint8_t>(4097), "ClipboardOffer.types",
                                        [&](WireWriter&, std::uint8_t) { ++elementsWritten; }));
    EXPECT_EQ(elementsWritten, 0);
    EXPECT_EQ(writer.count(), 0);
}

TEST(WireWriterPatch, OverwritesTwoWrittenBytesOnly) {
    WireWriter writer(16, 100, "VideoFrameMetadata");
    writer.writeU16(0);
    writer.writeU16(0xBBAA);
    writer.patchU16(0x1234, 0);
    writer.patchU16(0x5678, 2);
    for (const std::int64_t offset : std::initializer_list<std::int64_t>{3, 4, -1, std::numeric_limits<std::int64_t>::max()}) {
        EXPECT_WIRE_ERROR(WireError::malformed("patch offset " + std::to_string(offset)), writer.patchU16(1, offset));
    }
    EXPECT_EQ(writer.count(), 4);
    EXPECT_EQ(writer.finish(), hex({0x34, 0x12, 0x78, 0x56}));

    WireWriter empty(16, 100, "f");
    EXPECT_WIRE_ERROR(WireError::malformed("patch offset 0"), empty.patchU16(1, 0));
}

TEST(WireWriterFinish, HandsOverTheBufferWithoutCopying) {
    WireWriter empty(64, 100, "f");
    EXPECT_TRUE(empty.finish().empty());

    WireWriter writer(256, 1000, "f");
    writer.writeU32(1);
    const Bytes bytes = writer.finish();
    EXPECT_EQ(bytes, hex({1, 0, 0, 0}));
    // The allocation made for the writer travels with the result.
    EXPECT_GE(bytes.capacity(), 256u);
    EXPECT_EQ(writer.count(), 0);
}

} // namespace
} // namespace druvel::protocol
