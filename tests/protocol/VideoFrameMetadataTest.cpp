#include "protocol/BinaryVideoFrameMetadataCodec.h"

#include "MessageTesting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace druvel::protocol {
namespace {

const BinaryVideoFrameMetadataCodec codec;

VideoFrameMetadata sampleMetadata() {
    VideoFrameMetadata m;
    m.streamID = StreamID{1};
    m.frameNumber = FrameNumber{0x01020304};
    m.configurationID = ConfigurationID{0x0506};
    m.flags = VideoFrameFlags{0xF3}; // named and unnamed bits alike travel unchanged
    m.captureTime = HostTimestamp{0x1122334455667788};
    m.encodeCompleteTime = HostTimestamp{0x1122334455667799};
    m.sourceRect = DisplayRect{{1, 2}, {4, 8}};
    return m;
}

// Fields 1 to 7 of sampleMetadata(): 56 bytes.
Bytes sampleFixedFields() {
    return hexBytes("01  04 03 02 01  06 05  F3  88 77 66 55 44 33 22 11  99 77 66 55 44 33 22 11"
                    "00 00 00 00 00 00 F0 3F  00 00 00 00 00 00 00 40"
                    "00 00 00 00 00 00 10 40  00 00 00 00 00 00 20 40");
}

// The encoding of sampleMetadata() without parameter sets and token: 60 bytes.
Bytes sampleEncoding() { return concat({hexBytes("3A 00"), sampleFixedFields(), hexBytes("00 00")}); }

TEST(VideoFrameMetadata, EncodesALengthPrefixedBody) {
    ASSERT_EQ(sampleFixedFields().size(), 56u);

    const Bytes plain = sampleEncoding();
    EXPECT_EQ(toHex(codec.encode(sampleMetadata())), toHex(plain));
    EXPECT_EQ(codec.decode(plain), (DecodedVideoFrameMetadata{sampleMetadata(), 60}));

    VideoFrameMetadata withToken = sampleMetadata();
    withToken.ltrToken = 7;
    const Bytes tokenBytes = concat({hexBytes("3E 00"), sampleFixedFields(), hexBytes("00  01 07 00 00 00")});
    EXPECT_EQ(toHex(codec.encode(withToken)), toHex(tokenBytes));
    EXPECT_EQ(codec.decode(tokenBytes), (DecodedVideoFrameMetadata{withToken, 64}));

    VideoFrameMetadata keyframe = sampleMetadata();
    keyframe.parameterSets = {hexBytes("67 42 00 1F"), hexBytes("68 CE 3C 80"), Bytes{}};
    keyframe.ltrToken = 0xFFFFFFFF;
    const Bytes keyframeBytes = concat({hexBytes("49 00"), sampleFixedFields(),
                                        hexBytes("03  04 67 42 00 1F  04 68 CE 3C 80  00  01 FF FF FF FF")});
    EXPECT_EQ(toHex(codec.encode(keyframe)), toHex(keyframeBytes));
    EXPECT_EQ(codec.decode(keyframeBytes), (DecodedVideoFrameMetadata{keyframe, 75}));
}

TEST(VideoFrameMetadata, DecodingStopsAtTheAnnouncedBody) {
    // The payload follows the metadata directly and is never read.
    const Bytes frame = concat({sampleEncoding(), Bytes(1000, 0x5A)});
    EXPECT_EQ(codec.decode(frame), (DecodedVideoFrameMetadata{sampleMetadata(), 60}));

    // A longer body than the fields need: the rest of the body is skipped with them.
    const Bytes longBody = concat({hexBytes("46 00"), sampleFixedFields(), hexBytes("00 00"), Bytes(12, 0xEE),
                                   Bytes(5, 0x11)});
    EXPECT_EQ(codec.decode(longBody), (DecodedVideoFrameMetadata{sampleMetadata(), 72}));
}

TEST(VideoFrameMetadata, MalformedEncodingsAreRefused) {
    const auto decode = [](ByteView bytes) { (void)codec.decode(bytes); };
    // L = 10 over a full valid body: captureTime would run past the body.
    const Bytes shortBody = concat({hexBytes("0A 00"), sampleFixedFields(), hexBytes("00 00")});
    expectDecodeFailures({
        {"no bytes", Bytes{}, decode, WireError::truncated(2, 0)},
        {"one byte", hexBytes("3A"), decode, WireError::truncated(2, 1)},
        {"body longer than the bytes given", concat({hexBytes("64 00"), Bytes(80, 0)}), decode,
         WireError::truncated(100, 80)},
        {"field running past the body", shortBody, decode, WireError::truncated(8, 2)},
        {"token flag 2", concat({hexBytes("3A 00"), sampleFixedFields(), hexBytes("00 02")}), decode,
         WireError::malformed("Optional flag byte 2")},
        {"token cut by the body's end", concat({hexBytes("3C 00"), sampleFixedFields(), hexBytes("00 01 07 00"),
                                                hexBytes("00 00")}),
         decode, WireError::truncated(4, 2)},
        {"token flag missing", concat({hexBytes("39 00"), sampleFixedFields(), hexBytes("00 00")}), decode,
         WireError::truncated(1, 0)},
        {"4097 parameter sets", concat({hexBytes("3B 00"), sampleFixedFields(), hexBytes("50 01 00")}), decode,
         WireError::oversized("VideoFrameMetadata.parameterSets", 4097, 4096)},
        {"parameter set shorter than announced", concat({hexBytes("3C 00"), sampleFixedFields(), hexBytes("01 05 AA 00")}),
         decode, WireError::truncated(5, 2)},
    });
}

TEST(VideoFrameMetadata, EncodingIsLimitedTo65535BodyBytes) {
    // Body = 56 fixed bytes + count (1) + set length (4) + set + token flag (1).
    VideoFrameMetadata largest = sampleMetadata();
    largest.parameterSets = {Bytes(65473, 0x42)};
    const Bytes encoded = codec.encode(largest);
    ASSERT_EQ(encoded.size(), 65537u);
    EXPECT_EQ(encoded[0], 0xFF);
    EXPECT_EQ(encoded[1], 0xFF);
    EXPECT_EQ(codec.decode(encoded), (DecodedVideoFrameMetadata{largest, 65537}));

    struct Case {
        std::size_t setLength;
        std::int64_t needed;
    };
    // One byte more: the set still fits, the token flag does not. Beyond the room left the set itself
    // is refused before its length is written, counting only the set's bytes.
    for (const Case c : {Case{65474, 65538}, Case{65479, 65538}, Case{100000, 100059}}) {
        SCOPED_TRACE(c.setLength);
        VideoFrameMetadata tooLarge = sampleMetadata();
        tooLarge.parameterSets = {Bytes(c.setLength, 0x42)};
        expectWireError([&] { (void)codec.encode(tooLarge); },
                        WireError::oversized("VideoFrameMetadata", c.needed, 65537));
    }
}

TEST(VideoFrameMetadata, CarriesAtMost4096ParameterSets) {
    VideoFrameMetadata most = sampleMetadata();
    most.parameterSets.assign(4096, Bytes{});
    EXPECT_EQ(codec.decode(codec.encode(most)).metadata, most);

    most.parameterSets.emplace_back();
    expectWireError([&] { (void)codec.encode(most); },
                    WireError::oversized("VideoFrameMetadata.parameterSets", 4097, 4096));
}

TEST(VideoFrameMetadata, RandomMetadataSurvivesARoundTrip) {
    std::mt19937_64 random(0x5EED);
    auto u64 = [&] { return random(); };
    for (int i = 0; i < 300; ++i) {
        VideoFrameMetadata m;
        m.streamID = StreamID{static_cast<std::uint8_t>(u64())};
        m.frameNumber = FrameNumber{static_cast<std::uint32_t>(u64())};
        m.configurationID = ConfigurationID{static_cast<std::uint16_t>(u64())};
        m.flags = VideoFrameFlags{static_cast<std::uint8_t>(u64())};
        m.captureTime = HostTimestamp{u64()};
        m.encodeCompleteTime = HostTimestamp{u64()};
        std::uniform_real_distribution<double> coordinate(-1e6, 1e6);
        m.sourceRect = DisplayRect{{coordinate(random), coordinate(random)}, {coordinate(random), coordinate(random)}};
        const auto sets = u64() % 4;
        for (std::uint64_t s = 0; s < sets; ++s) {
            Bytes set(u64() % 300);
            for (auto& byte : set) {
                byte = static_cast<std::uint8_t>(u64());
            }
            m.parameterSets.push_back(std::move(set));
        }
        if (u64() % 2 == 0) {
            m.ltrToken = static_cast<std::uint32_t>(u64());
        }
        const Bytes payload(u64() % 64, 0xC3);
        const Bytes encoded = codec.encode(m);
        const auto decoded = codec.decode(concat({encoded, payload}));
        ASSERT_EQ(decoded.metadata, m);
        ASSERT_EQ(decoded.consumed, encoded.size());
    }
}

} // namespace
} // namespace druvel::protocol
