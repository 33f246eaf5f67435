#include "transport/PacketCodec.h"

#include "PacketCodecTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace druvel::transport {
namespace {

using protocol::ChannelID;
using protocol::FrameNumber;
using protocol::GoodbyeReason;
using protocol::StreamID;
using test::wireErrorOf;

PacketFrame decodeOne(const Bytes& bytes) {
    PacketReader reader(bytes);
    PacketFrame frame = PacketCodec::decodeFrame(reader);
    EXPECT_TRUE(reader.isAtEnd());
    return frame;
}

std::string decodeError(const Bytes& bytes) {
    return wireErrorOf([&] {
        PacketReader reader(bytes);
        PacketCodec::decodeFrame(reader);
    });
}

struct GoldenFrame {
    const char* name;
    PacketFrame frame;
    Bytes bytes;
};

const std::vector<GoldenFrame>& goldenFrames() {
    static const std::vector<GoldenFrame> frames = {
        {"padding", PaddingFrame{}, {0x00}},
        {"ack", AckFrame{100, 250, {{100, 100}, {97, 98}}},
         {0x01, 0x40, 0x64, 0x40, 0xFA, 0x02, 0x00, 0x00, 0x01}},
        {"reliable, unknown flag bit kept",
         ReliableFrame{{ChannelID::input, 0x01020304,
                        ReliableFrameFlags::firstFragment | ReliableFrameFlags::lastFragment |
                            ReliableFrameFlags{0x80},
                        3},
                       {0xAA, 0xBB, 0xCC}},
         {0x02, 0x01, 0x04, 0x03, 0x02, 0x01, 0x83, 0x03, 0x00, 0xAA, 0xBB, 0xCC}},
        {"datagram", DatagramFrame{ChannelID::pointerMotion, {0x01, 0x02}},
         {0x03, 0x02, 0x02, 0x00, 0x01, 0x02}},
        {"empty datagram", DatagramFrame{ChannelID::telemetry, {}}, {0x03, 0x06, 0x00, 0x00}},
        {"video fragment",
         VideoFragmentFrame{{StreamID{1}, FrameNumber{0x0A0B0C0D}, 2, 5, 2}, {0x10, 0x20}},
         {0x04, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0x02, 0x00, 0x05, 0x00, 0x02, 0x00, 0x10, 0x20}},
        {"video parity", VideoFECFrame{{StreamID{2}, FrameNumber{7}, 10, 4, 3, 0x1234, 2}, {0xF0, 0x0F}},
         {0x05, 0x02, 0x07, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x04, 0x00, 0x03, 0x34, 0x12, 0x02, 0x00, 0xF0,
          0x0F}},
        {"video NACK", VideoNACKFrame{StreamID{3}, FrameNumber{0x100}, {1, 0x0203}},
         {0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x03, 0x02}},
        {"empty video NACK", VideoNACKFrame{StreamID{3}, FrameNumber{1}, {}},
         {0x06, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"close", CloseFrame{GoodbyeReason::hostShuttingDown}, {0x07, 0x07}},
        {"keepalive", KeepaliveFrame{}, {0x08}},
    };
    return frames;
}

TEST(Frames, EveryFrameTypeBothWays) {
    for (const GoldenFrame& golden : goldenFrames()) {
        Bytes encoded{0x99}; // frames are appended after what the buffer holds
        PacketCodec::encodeFrame(golden.frame, encoded);
        Bytes expected{0x99};
        expected.insert(expected.end(), golden.bytes.begin(), golden.bytes.end());
        EXPECT_EQ(encoded, expected) << golden.name;
        EXPECT_EQ(decodeOne(golden.bytes), golden.frame) << golden.name;
    }
}

TEST(Frames, EveryCutShortFrameIsTruncated) {
    EXPECT_EQ(decodeError({}), "truncated");
    for (const GoldenFrame& golden : goldenFrames()) {
        for (std::size_t size = 1; size < golden.bytes.size(); ++size) {
            const Bytes prefix(golden.bytes.begin(), golden.bytes.begin() + static_cast<std::ptrdiff_t>(size));
            EXPECT_EQ(decodeError(prefix), "truncated") << golden.name << " cut to " << size;
        }
    }
}

TEST(Frames, LengthFieldsAreWrittenFromThePayload) {
    Bytes a;
    PacketCodec::encodeReliable({ChannelID::control, 1, ReliableFrameFlags::firstFragment, 999}, Bytes{1, 2}, a);
    EXPECT_EQ(a, (Bytes{0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 1, 2}));

    Bytes b;
    PacketCodec::encodeVideoFragment({StreamID{0}, FrameNumber{0}, 0, 1, 0}, Bytes{5, 6, 7}, b);
    EXPECT_EQ(b.size(), 12u + 3u);
    EXPECT_EQ(b[10], 3);

    Bytes c;
    PacketCodec::encodeVideoFEC({StreamID{0}, FrameNumber{0}, 1, 0, 1, 3, 60000}, Bytes{5, 6, 7}, c);
    EXPECT_EQ(c.size(), 15u + 3u);
    EXPECT_EQ(c[13], 3);
    EXPECT_EQ(c[14], 0);

    const Bytes large(65535, 0x42);
    Bytes d;
    PacketCodec::encodeDatagram(ChannelID::video, large, d);
    ASSERT_EQ(d.size(), 4u + 65535u);
    EXPECT_EQ(decodeOne(d), PacketFrame(DatagramFrame{ChannelID::video, large}));
}

TEST(Frames, MalformedValuesNameWhatIsWrong) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"frame type 9", {0x09}, "malformed(\"frame type\")"},
        {"frame type 255", {0xFF, 0, 0, 0}, "malformed(\"frame type\")"},
        // Reliable and datagram frames: a channel above 6, checked before the rest is read.
        {"reliable channel 7", {0x02, 0x07}, "malformed(\"channel\")"},
        {"datagram channel 255", {0x03, 0xFF, 0x00, 0x00}, "malformed(\"channel\")"},
        // Fragment index checked after the three uint16 fields, before the payload.
        {"fragment count 0", {0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0}, "malformed(\"fragment index\")"},
        {"fragment index = count", {0x04, 0, 0, 0, 0, 0, 3, 0, 3, 0, 5, 0}, "malformed(\"fragment index\")"},
        {"fragment fields cut", {0x04, 0, 0, 0, 0, 0, 3, 0, 3, 0, 5}, "truncated"},
        // Parity group checked before the payload.
        {"fec group size 0", {0x05, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 9, 0}, "malformed(\"fec group\")"},
        {"fec fragment count 0", {0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 9, 0}, "malformed(\"fec group\")"},
        {"fec first = count", {0x05, 0, 0, 0, 0, 0, 4, 0, 4, 0, 1, 0, 0, 9, 0}, "malformed(\"fec group\")"},
        {"fec last group accepted, payload short", {0x05, 0, 0, 0, 0, 0, 4, 0, 3, 0, 1, 0, 0, 9, 0}, "truncated"},
        // NACK: the list must fit in what is left.
        {"nack count beyond the bytes", {0x06, 0, 0, 0, 0, 0, 0xFF, 0xFF, 1, 0}, "truncated"},
        // Ack frames.
        {"ack range count 0", {0x01, 0x05, 0x00, 0x00, 0x00}, "malformed(\"ack range count\")"},
        {"ack range count 257", {0x01, 0x05, 0x00, 0x41, 0x01, 0x00}, "malformed(\"ack range count\")"},
        {"ack counts read before checking", {0x01, 0x05, 0x00, 0x00}, "truncated"},
        {"ack first range above largest", {0x01, 0x05, 0x00, 0x01, 0x06}, "malformed(\"ack first range\")"},
        {"ack gap below zero", {0x01, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00}, "malformed(\"ack gap\")"},
        {"ack gap reaching exactly -1", {0x01, 0x0A, 0x00, 0x02, 0x00, 0x09, 0x00}, "malformed(\"ack gap\")"},
        {"ack huge gap", {0x01, 0x0A, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},
         "malformed(\"ack gap\")"},
        {"ack range below zero", {0x01, 0x0A, 0x00, 0x02, 0x00, 0x00, 0x09}, "malformed(\"ack range\")"},
        {"ack missing pair", {0x01, 0x0A, 0x00, 0x02, 0x00, 0x00}, "truncated"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeError(c.bytes), c.error) << c.name;
    }
}

TEST(AckFrameDecoding, RangesFromGapsAndLengths) {
    // Largest 100, first range 0, one pair (gap 0, length 1): 100, then 97 to 98.
    const PacketFrame frame = decodeOne({0x01, 0x40, 0x64, 0x00, 0x02, 0x00, 0x00, 0x01});
    const auto& ack = std::get<AckFrame>(frame);
    EXPECT_EQ(ack.largestAcknowledged, 100u);
    const std::vector<PacketNumberRange> expected = {{100, 100}, {97, 98}};
    EXPECT_EQ(ack.ranges, expected);

    // Smallest legal gap: the next range ends exactly at 0.
    const PacketFrame edge = decodeOne({0x01, 0x0A, 0x00, 0x02, 0x00, 0x08, 0x00});
    EXPECT_EQ(std::get<AckFrame>(edge).ranges.back(), (PacketNumberRange{0, 0}));

    // A delay beyond 32 bits saturates.
    const PacketFrame late = decodeOne({0x01, 0x00, 0xC0, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00});
    EXPECT_EQ(std::get<AckFrame>(late).ackDelayMicroseconds, 0xFFFFFFFFu);
}

TEST(AckFrameDecoding, ManyRangesRoundTripUpToTheLimit) {
    std::vector<PacketNumberRange> ranges;
    std::uint64_t high = 1'000'000;
    for (int i = 0; i < 256; ++i) {
        ranges.push_back({high - static_cast<std::uint64_t>(i % 3), high});
        high -= 3 + static_cast<std::uint64_t>(i % 3) + static_cast<std::uint64_t>(i % 70);
    }
    Bytes encoded;
    PacketCodec::encodeAck(1'000'000, 77, ranges, encoded);
    EXPECT_EQ(decodeOne(encoded), PacketFrame(AckFrame{1'000'000, 77, ranges}));
}

TEST(CloseFrameDecoding, UnknownReasonsReadAsProtocolError) {
    for (int raw = 0; raw <= 9; ++raw) {
        EXPECT_EQ(decodeOne({0x07, static_cast<std::uint8_t>(raw)}),
                  PacketFrame(CloseFrame{static_cast<GoodbyeReason>(raw)}));
    }
    for (const std::uint8_t raw : {10, 200, 255}) {
        EXPECT_EQ(decodeOne({0x07, raw}), PacketFrame(CloseFrame{GoodbyeReason::protocolError})) << int(raw);
    }
}

TEST(FrameList, PaddingEndsTheListWithoutError) {
    const Bytes plaintext = {0x08, 0x00, 0x09, 0xFF, 0x02, 0x07};
    const auto decoded = PacketCodec::decodeFrames(plaintext);
    EXPECT_EQ(decoded.frames, std::vector<PacketFrame>{KeepaliveFrame{}});
    EXPECT_FALSE(decoded.malformed);
}

TEST(FrameList, ABadFrameEndsTheListAndKeepsTheFramesBeforeIt) {
    const std::vector<PacketFrame> first = {DatagramFrame{ChannelID::cursor, {1, 2, 3}}};

    Bytes badType;
    PacketCodec::encodeFrame(first[0], badType);
    badType.push_back(0x09);
    badType.push_back(0x08);
    auto decoded = PacketCodec::decodeFrames(badType);
    EXPECT_EQ(decoded.frames, first);
    EXPECT_TRUE(decoded.malformed);

    Bytes cutShort;
    PacketCodec::encodeFrame(first[0], cutShort);
    cutShort.insert(cutShort.end(), {0x02, 0x00, 0x01});
    decoded = PacketCodec::decodeFrames(cutShort);
    EXPECT_EQ(decoded.frames, first);
    EXPECT_TRUE(decoded.malformed);
}

TEST(FrameList, DecodesEveryFrameFromTheStartOffset) {
    Bytes plaintext = {0xEE, 0xEE}; // bytes before the offset are not frames
    std::vector<PacketFrame> expected;
    for (const GoldenFrame& golden : goldenFrames()) {
        if (std::holds_alternative<PaddingFrame>(golden.frame)) {
            continue;
        }
        PacketCodec::encodeFrame(golden.frame, plaintext);
        expected.push_back(golden.frame);
    }
    const auto decoded = PacketCodec::decodeFrames(plaintext, 2);
    EXPECT_EQ(decoded.frames, expected);
    EXPECT_FALSE(decoded.malformed);

    EXPECT_EQ(PacketCodec::decodeFrames(Bytes{}), PacketCodec::DecodedFrames{});
    EXPECT_EQ(PacketCodec::decodeFrames(plaintext, plaintext.size()), PacketCodec::DecodedFrames{});
}

} // namespace
} // namespace druvel::transport
