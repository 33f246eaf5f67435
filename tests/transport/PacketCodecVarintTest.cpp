#include "transport/PacketCodec.h"

#include "PacketCodecTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace druvel::transport {
namespace {

using test::wireErrorOf;

constexpr std::uint64_t kMaxVarint = 4611686018427387903ULL; // 2^62 - 1

TEST(Varint, WriterUsesTheShortestFormAndSaturates) {
    struct Case {
        std::uint64_t value;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {0, {0x00}},
        {63, {0x3F}},
        {64, {0x40, 0x40}},
        {16383, {0x7F, 0xFF}},
        {16384, {0x80, 0x00, 0x40, 0x00}},
        {1073741823, {0xBF, 0xFF, 0xFF, 0xFF}},
        {1073741824, {0xC0, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00}},
        {kMaxVarint, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        // Unlike the session codec's writer, which refuses such values, this one writes 2^62 - 1.
        {kMaxVarint + 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {std::numeric_limits<std::uint64_t>::max(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        Bytes written{0xAA}; // appends after what is there
        PacketCodec::appendVarint(written, c.value);
        Bytes expected{0xAA};
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(written, expected) << c.value;

        PacketReader reader(written, 1);
        EXPECT_EQ(reader.readVarint(), std::min(c.value, kMaxVarint)) << c.value;
        EXPECT_TRUE(reader.isAtEnd());
    }
}

TEST(Varint, ReaderAcceptsLongerFormsAndRefusesShortInput) {
    const Bytes longForms = {0x40, 0x05, 0x80, 0x00, 0x00, 0x05, 0xC0, 0, 0, 0, 0, 0, 0, 0x05};
    PacketReader reader(longForms);
    EXPECT_EQ(reader.readVarint(), 5u);
    EXPECT_EQ(reader.readVarint(), 5u);
    EXPECT_EQ(reader.readVarint(), 5u);
    EXPECT_TRUE(reader.isAtEnd());

    for (const Bytes& cut : {Bytes{}, Bytes{0x40}, Bytes{0x80, 0, 0}, Bytes{0xC0, 0, 0, 0, 0, 0, 0}}) {
        EXPECT_EQ(wireErrorOf([&] {
                      PacketReader r(cut);
                      r.readVarint();
                  }),
                  "truncated")
            << cut.size();
    }
}

TEST(PacketReader, FixedWidthReadsAreLittleEndianAndBounded) {
    const Bytes bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    PacketReader reader(bytes);
    EXPECT_EQ(reader.readU16(), 0x0201);
    EXPECT_EQ(reader.readU32(), 0x06050403u);
    EXPECT_EQ(reader.readU64(), 0x0E0D0C0B0A090807ULL);
    EXPECT_EQ(reader.remaining(), 1u);
    EXPECT_EQ(wireErrorOf([&] { reader.readU16(); }), "truncated");
    EXPECT_EQ(wireErrorOf([&] { reader.readBytes(2); }), "truncated");
    EXPECT_EQ(reader.readBytes(1)[0], 0x0F);
    EXPECT_EQ(wireErrorOf([&] { reader.readU8(); }), "truncated");

    PacketReader pastEnd(bytes, 100); // a start beyond the end reads nothing
    EXPECT_TRUE(pastEnd.isAtEnd());
}

TEST(AckEncoding, RangesAsGapsAndLengths) {
    // Ranges [100, 100] and [97, 98]: first range 0, then gap 0 (one missing packet), length 1.
    Bytes frame;
    PacketCodec::encodeAck(100, 250, std::vector<PacketNumberRange>{{100, 100}, {97, 98}}, frame);
    EXPECT_EQ(frame, (Bytes{0x01, 0x40, 0x64, 0x40, 0xFA, 0x02, 0x00, 0x00, 0x01}));

    // No ranges: one range holding just the largest.
    Bytes single;
    PacketCodec::encodeAck(AckFrame{7, 0, {}}, single);
    EXPECT_EQ(single, (Bytes{0x01, 0x07, 0x00, 0x01, 0x00}));

    Bytes wide;
    PacketCodec::encodeAck(AckFrame{1000, 0xFFFFFFFF, {{10, 1000}, {0, 5}}}, wide);
    EXPECT_EQ(wide, (Bytes{0x01, 0x43, 0xE8, 0xC0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x43, 0xDE,
                           0x03, 0x05}));
}

} // namespace
} // namespace druvel::transport
