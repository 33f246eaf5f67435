#include "protocol/WireReader.h"

#include "protocol/ClipboardContentType.h"
#include "protocol/DisplayID.h"
#include "protocol/GoodbyeReason.h"
#include "protocol/VideoCodec.h"

#include "WireTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace druvel::protocol {
namespace {

using wiretest::hex;
using wiretest::written;

TEST(WireReaderVarint, AcceptsLongerThanNeededEncodings) {
    const std::pair<Bytes, std::uint64_t> cases[] = {
        {hex({0x40, 0x05}), 5},
        {hex({0x80, 0x00, 0x00, 0x05}), 5},
        {hex({0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05}), 5},
        {hex({0x40, 0x00}), 0},
    };
    for (const auto& [bytes, value] : cases) {
        WireReader reader(bytes);
        EXPECT_EQ(reader.readVarint(), value);
        EXPECT_TRUE(reader.isAtEnd());
    }
}

// Each row: the bytes, the read, and the truncation it must report.
struct TruncationCase {
    const char* name;
    Bytes bytes;
    std::function<void(WireReader&)> read;
    std::int64_t needed;
    std::int64_t available;
};

TEST(WireReaderTruncation, ReportsTheItemsWidthAndTheBytesLeft) {
    const TruncationCase cases[] = {
        {"varint from nothing", {}, [](WireReader& r) { r.readVarint(); }, 1, 0},
        {"lone 4-byte varint prefix", hex({0x80}), [](WireReader& r) { r.readVarint(); }, 4, 1},
        {"2-byte varint cut", hex({0x40}), [](WireReader& r) { r.readVarint(); }, 2, 1},
        {"8-byte varint cut", hex({0xC0, 0, 0, 0, 0, 0, 0}), [](WireReader& r) { r.readVarint(); }, 8, 7},
        {"u8", {}, [](WireReader& r) { r.readU8(); }, 1, 0},
        {"u16", hex({1}), [](WireReader& r) { r.readU16(); }, 2, 1},
        {"u32", hex({1, 2, 3}), [](WireReader& r) { r.readU32(); }, 4, 3},
        {"i32", hex({1}), [](WireReader& r) { r.readI32(); }, 4, 1},
        {"f32", hex({1, 2}), [](WireReader& r) { r.readF32(); }, 4, 2},
        {"u64", Bytes(7, 0), [](WireReader& r) { r.readU64(); }, 8, 7},
        {"f64", Bytes(3, 0), [](WireReader& r) { r.readF64(); }, 8, 3},
        {"uuid", Bytes(10, 0), [](WireReader& r) { r.readUUID(); }, 16, 10},
        {"bool", {}, [](WireReader& r) { r.readBool(); }, 1, 0},
        {"optional flag", {}, [](WireReader& r) { r.readOptionalFlag(); }, 1, 0},
        {"string bytes", hex({0x05, 'a', 'b', 'c'}), [](WireReader& r) { r.readString("f"); }, 5, 3},
        {"string prefix", hex({0x41}), [](WireReader& r) { r.readString("f"); }, 2, 1},
        {"byte string", hex({0x05, 1}), [](WireReader& r) { r.readBytes(); }, 5, 1},
        {"byte string with a huge length",
         hex({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2}),
         [](WireReader& r) { r.readBytes(); }, (std::int64_t{1} << 62) - 1, 2},
        {"array element", hex({0x02, 0x01, 0x00, 0x00, 0x00, 0x02}),
         [](WireReader& r) { r.readArray("f", [](WireReader& rr) { return rr.readU32(); }); }, 4, 1},
        {"u32 after a u16", hex({1, 0, 2, 3}),
         [](WireReader& r) {
             r.readU16();
             r.readU32();
         },
         4, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WireReader reader(c.bytes);
        EXPECT_WIRE_ERROR(WireError::truncated(c.needed, c.available), c.read(reader));
    }
}

TEST(WireReaderFlags, AcceptOnlyZeroAndOne) {
    for (const int byte : {0, 1}) {
        const Bytes bytes = hex({byte, byte});
        WireReader reader(bytes);
        EXPECT_EQ(reader.readBool(), byte == 1);
        EXPECT_EQ(reader.readOptionalFlag(), byte == 1);
    }
    for (const int byte : {2, 0x80, 255}) {
        const Bytes bytes = hex({byte});
        WireReader boolReader(bytes);
        EXPECT_WIRE_ERROR(WireError::malformed("Bool byte " + std::to_string(byte)), boolReader.readBool());
        WireReader flagReader(bytes);
        EXPECT_WIRE_ERROR(WireError::malformed("Optional flag byte " + std::to_string(byte)),
                          flagReader.readOptionalFlag());
    }
}

TEST(WireReaderString, ReadsUpTo65536BytesAndRefusesLongerBeforeReadingThem) {
    const std::string largest(65536, 'z');
    const Bytes encoded = written([&](WireWriter& w) { w.writeString(largest, "f"); });
    WireReader reader(encoded);
    EXPECT_EQ(reader.readString("f"), largest);
    EXPECT_TRUE(reader.isAtEnd());

    // Only the length is present: the refusal comes from the count, not from the missing bytes.
    const Bytes tooLong = hex({0x80, 0x01, 0x00, 0x01});
    WireReader tooLongReader(tooLong);
    EXPECT_WIRE_ERROR(WireError::oversized("Hello.clientName", 65537, 65536), tooLongReader.readString("Hello.clientName"));

    const Bytes empty = hex({0x00, 0x7F});
    WireReader emptyReader(empty);
    EXPECT_EQ(emptyReader.readString("f"), "");
    EXPECT_EQ(emptyReader.remaining(), 1);
}

TEST(WireReaderString, RefusesMalformedUTF8) {
    const Bytes malformed[] = {
        hex({0xC0, 0x80}),                 // overlong
        hex({0xED, 0xA0, 0x80}),           // surrogate
        hex({0xF4, 0x90, 0x80, 0x80}),     // above U+10FFFF
        hex({'a', 0x80}),                  // stray continuation
        hex({0xE4, 0xB8}),                 // cut sequence
        hex({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0xFF}),
    };
    for (const auto& text : malformed) {
        Bytes bytes{static_cast<std::uint8_t>(text.size())};
        bytes.insert(bytes.end(), text.begin(), text.end());
        WireReader reader(bytes);
        EXPECT_WIRE_ERROR(WireError::invalidUTF8(), reader.readString("f"));
    }
    const Bytes bom = hex({0x03, 0xEF, 0xBB, 0xBF});
    WireReader bomReader(bom);
    EXPECT_EQ(bomReader.readString("f"), "\xEF\xBB\xBF");
}

TEST(WireReaderBytes, CopiesTheAnnouncedLength) {
    const Bytes bytes = hex({0x03, 1, 2, 3, 0x00, 9});
    WireReader reader(bytes);
    EXPECT_EQ(reader.readBytes(), hex({1, 2, 3}));
    EXPECT_EQ(reader.readBytes(), Bytes{});
    EXPECT_EQ(reader.remaining(), 1);
    EXPECT_FALSE(reader.isAtEnd());
    EXPECT_EQ(reader.position(), 5);
}

TEST(WireReaderArray, Reads4096ElementsAndRefuses4097BeforeAnyElement) {
    const std::vector<DisplayID> displays(4096, DisplayID{0xABCD});
    const Bytes encoded = written([&](WireWriter& w) { w.writeArray(displays, "DisplayList.displays"); });
    WireReader reader(encoded);
    EXPECT_EQ(reader.readArray<DisplayID>("DisplayList.displays"), displays);
    EXPECT_TRUE(reader.isAtEnd());

    Bytes tooMany = hex({0x50, 0x01});
    tooMany.resize(tooMany.size() + 4097 * 4);
    WireReader tooManyReader(tooMany);
    int elementsRead = 0;
    EXPECT_WIRE_ERROR(WireError::oversized("DisplayList.displays", 4097, 4096),
                      tooManyReader.readArray("DisplayList.displays", [&](WireReader& r) {
                          ++elementsRead;
                          return r.readU32();
                      }));
    EXPECT_EQ(elementsRead, 0);
}

TEST(WireReaderArray, ThrowsTheFirstFailingElementsError) {
    const Bytes bytes = hex({0x04, 0x01, 0x00, 0x02, 0x03});
    WireReader reader(bytes);
    EXPECT_WIRE_ERROR(WireError::malformed("Bool byte 2"),
                      reader.readArray("f", [](WireReader& r) { return r.readBool(); }));

    // A forged count far above the bytes left fails on the first missing element.
    const Bytes forged = hex({0x4F, 0xFF, 0x01});
    WireReader forgedReader(forged);
    EXPECT_WIRE_ERROR(WireError::truncated(1, 0), forgedReader.readArray("f", [](WireReader& r) { return r.readU8(); }));
}

TEST(WireReaderEnum, RefusesBytesOutsideTheTableByName) {
    const Bytes bytes = hex({0x02, 0x00, 0x03, 0x0A, 0x04, 0x05});
    WireReader reader(bytes);
    EXPECT_EQ(reader.readEnum<VideoCodec>(), VideoCodec::hevc);
    EXPECT_WIRE_ERROR(WireError::invalidEnumValue("VideoCodec", 0), reader.readEnum<VideoCodec>());
    EXPECT_WIRE_ERROR(WireError::invalidEnumValue("VideoCodec", 3), reader.readEnum<VideoCodec>());
    EXPECT_WIRE_ERROR(WireError::invalidEnumValue("GoodbyeReason", 10), reader.readEnum<GoodbyeReason>());
    EXPECT_EQ(reader.readEnum<ClipboardContentType>(), ClipboardContentType::jpeg);
    EXPECT_WIRE_ERROR(WireError::invalidEnumValue("ClipboardContentType", 5), reader.readEnum<ClipboardContentType>());

    EXPECT_EQ(written([](WireWriter& w) {
                  w.writeEnum(VideoCodec::h264);
                  w.writeEnum(GoodbyeReason::idleTimeout);
              }),
              hex({0x01, 0x09}));
}

TEST(WireErrors, DescribeTheirCaseAndValues) {
    const std::pair<WireError, std::string> cases[] = {
        {WireError::truncated(4, 3), "truncated(needed: 4, available: 3)"},
        {WireError::invalidEnumValue("GoodbyeReason", 10), "invalidEnumValue(type: \"GoodbyeReason\", rawValue: 10)"},
        {WireError::oversized("Hello.clientName", 65537, 65536),
         "oversized(field: \"Hello.clientName\", length: 65537, limit: 65536)"},
        {WireError::malformed("Bool byte 2"), "malformed(\"Bool byte 2\")"},
        {WireError::malformed("say \"hi\"\n"), "malformed(\"say \\\"hi\\\"\\n\")"},
        {WireError::invalidUTF8(), "invalidUTF8"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.description(), text);
        EXPECT_STREQ(error.what(), text.c_str());
    }
}

TEST(WireErrors, AreEqualOnlyWithTheSameCaseAndValues) {
    EXPECT_EQ(WireError::truncated(4, 3), WireError::truncated(4, 3));
    EXPECT_NE(WireError::truncated(4, 3), WireError::truncated(4, 2));
    EXPECT_NE(WireError::truncated(4, 3), WireError::truncated(3, 3));
    EXPECT_NE(WireError::oversized("a", 2, 1), WireError::oversized("b", 2, 1));
    EXPECT_NE(WireError::oversized("a", 2, 1), WireError::oversized("a", 2, 0));
    EXPECT_NE(WireError::invalidEnumValue("VideoCodec", 0), WireError::invalidEnumValue("VideoCodec", 3));
    EXPECT_NE(WireError::malformed("x"), WireError::malformed("y"));
    EXPECT_EQ(WireError::invalidUTF8(), WireError::invalidUTF8());
    EXPECT_NE(WireError::invalidUTF8(), WireError::malformed(""));
    const WireError oversized = WireError::oversized("message", 262145, 262144);
    EXPECT_EQ(oversized.kind(), WireError::Kind::oversized);
    EXPECT_EQ(oversized.field(), "message");
    EXPECT_EQ(oversized.length(), 262145);
    EXPECT_EQ(oversized.limit(), 262144);
}

} // namespace
} // namespace druvel::protocol
