#include "protocol/BinaryVideoFrameMetadataCodec.h"
#include "protocol/WireError.h"
#include "tests/support/VideoTestFrames.h"
#include "transport/PacketCodec.h"
#include "transport/TransportWireError.h"
#include "transport/VideoFrameSerializer.h"
#include "transport/VideoSender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace druvel::transport {
namespace {

using protocol::FrameNumber;
using protocol::StreamID;
using test::serializedVideoFrameOfSize;

protocol::VideoFrameMetadata metadataOf(std::uint8_t stream, std::uint32_t number, bool keyframe = false) {
    protocol::VideoFrameMetadata metadata;
    metadata.streamID = StreamID{stream};
    metadata.frameNumber = FrameNumber{number};
    if (keyframe) {
        metadata.flags = protocol::VideoFrameFlags::keyframe;
    }
    return metadata;
}

// Bytes 0, 1, 2, ... of the given length (wrapping at 256).
Bytes countingBytes(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8));
    }
    return bytes;
}

// Takes every item the sender has, with unlimited room.
std::vector<VideoItem> drain(VideoSender& sender, std::uint64_t now = 0) {
    std::vector<VideoItem> items;
    while (auto item = sender.nextItem(std::numeric_limits<std::int64_t>::max(), now)) {
        items.push_back(std::move(*item));
    }
    return items;
}

// "F3" for fragment 3, "P0/10" for parity over 10 fragments from 0.
std::string shape(const std::vector<VideoItem>& items) {
    std::string text;
    for (const VideoItem& item : items) {
        if (!text.empty()) {
            text += ' ';
        }
        if (const auto* fragment = std::get_if<VideoFragmentItem>(&item)) {
            text += "F" + std::to_string(fragment->header.fragmentIndex);
        } else {
            const auto& fec = std::get<VideoFECItem>(item);
            text += "P" + std::to_string(fec.header.firstFragment) + "/" + std::to_string(fec.header.groupSize);
        }
    }
    return text;
}

std::vector<VideoFragmentItem> fragmentsOf(const std::vector<VideoItem>& items) {
    std::vector<VideoFragmentItem> fragments;
    for (const VideoItem& item : items) {
        if (const auto* fragment = std::get_if<VideoFragmentItem>(&item)) {
            fragments.push_back(*fragment);
        }
    }
    return fragments;
}

// --- serialised form ---

TEST(VideoFrameSerializerTest, FrameIsMetadataFollowedByPayloadAndParsesBack) {
    const protocol::BinaryVideoFrameMetadataCodec codec;
    auto frame = test::makeVideoFrame(2, 77, 1000, true, 123456);
    frame.metadata.parameterSets = {Bytes{1, 2, 3}, Bytes{4}};
    frame.metadata.ltrToken = 9;

    const Bytes serialized = VideoFrameSerializer::serialize(frame, codec);
    const Bytes metadata = codec.encode(frame.metadata);
    ASSERT_EQ(serialized.size(), metadata.size() + 1000);
    EXPECT_TRUE(std::equal(metadata.begin(), metadata.end(), serialized.begin()));
    EXPECT_TRUE(std::equal(frame.payload.begin(), frame.payload.end(), serialized.begin() + static_cast<long>(metadata.size())));

    EXPECT_EQ(VideoFrameSerializer::parse(serialized, codec), frame);
}

// A codec standing in for one that misbehaves.
class ScriptedCodec final : public protocol::VideoFrameMetadataCoding {
public:
    std::size_t encodedSize = 60;
    std::size_t claimedConsumed = 60;

    Bytes encode(const protocol::VideoFrameMetadata&) const override { return Bytes(encodedSize, 0); }
    protocol::DecodedVideoFrameMetadata decode(ByteView) const override {
        return protocol::DecodedVideoFrameMetadata{protocol::VideoFrameMetadata{}, claimedConsumed};
    }
};

TEST(VideoFrameSerializerTest, RefusesOversizedMetadataAndImpossibleConsumedCounts) {
    ScriptedCodec codec;
    const auto frame = test::makeVideoFrame(0, 1, 10);

    codec.encodedSize = 65537;
    EXPECT_EQ(VideoFrameSerializer::serialize(frame, codec).size(), 65547u);
    codec.encodedSize = 65538;
    try {
        (void)VideoFrameSerializer::serialize(frame, codec);
        FAIL() << "oversized metadata accepted";
    } catch (const VideoFrameSerializer::Failure& failure) {
        EXPECT_EQ(failure, VideoFrameSerializer::Failure::metadataTooLarge());
        EXPECT_EQ(failure.description(), "metadataTooLarge");
    }

    const Bytes bytes(100, 0);
    codec.claimedConsumed = 100;
    EXPECT_TRUE(VideoFrameSerializer::parse(bytes, codec).payload.empty());
    codec.claimedConsumed = 101;
    EXPECT_THROW((void)VideoFrameSerializer::parse(bytes, codec), TransportWireError);
}

TEST(VideoFrameSerializerTest, CodecErrorsPassThrough) {
    const protocol::BinaryVideoFrameMetadataCodec codec;
    const Bytes oneByte{0x3A};
    try {
        (void)VideoFrameSerializer::parse(oneByte, codec);
        FAIL() << "a single byte parsed";
    } catch (const protocol::WireError& error) {
        EXPECT_EQ(error, protocol::WireError::truncated(2, 1));
    }
}

// --- parity groups and fragments ---

TEST(VideoSenderTest, ParityGroupSizeFollowsTheRatio) {
    const struct {
        double ratio;
        std::int64_t groupSize;
    } cases[] = {
        {0.1, 10}, {0.25, 4}, {0.4, 3}, {0.5, 2}, {0.004, 250}, {0.0011, 255}, {0.7, 2},
        {0.001, 0}, {0.0, 0}, {-0.2, 0}, {std::nan(""), 0},
    };
    for (const auto& c : cases) {
        VideoSender sender;
        sender.fecRatio = c.ratio;
        EXPECT_EQ(sender.parityGroupSize(), c.groupSize) << "ratio " << c.ratio;
    }
}

TEST(VideoSenderTest, FramesAreCutIntoEqualFragmentsThatJoinBackToTheFrame) {
    const struct {
        std::size_t size;
        std::vector<std::uint16_t> lengths;
    } cases[] = {
        {1, {1}},
        {1137, {1137}},
        {1138, {569, 569}},
        {2275, {759, 759, 757}},
        {3000, {1000, 1000, 1000}},
    };
    for (const auto& c : cases) {
        VideoSender sender;
        sender.fecRatio = 0;
        const Bytes bytes = countingBytes(c.size);
        sender.enqueue(bytes, metadataOf(0, 5), 0);
        const auto fragments = fragmentsOf(drain(sender));
        ASSERT_EQ(fragments.size(), c.lengths.size()) << c.size;
        Bytes joined;
        for (std::size_t i = 0; i < fragments.size(); ++i) {
            const auto& header = fragments[i].header;
            EXPECT_EQ(header.fragmentIndex, i);
            EXPECT_EQ(header.fragmentCount, c.lengths.size());
            EXPECT_EQ(header.length, c.lengths[i]) << c.size << " fragment " << i;
            EXPECT_EQ(header.frameNumber, FrameNumber{5});
            joined.insert(joined.end(), fragments[i].payload().begin(), fragments[i].payload().end());
        }
        EXPECT_EQ(joined, bytes) << c.size;
    }
}

TEST(VideoSenderTest, ParityFollowsEachGroupAndSmallFramesAreDuplicated) {
    const struct {
        std::size_t size;
        double ratio;
        std::string shape;
    } cases[] = {
        // One and two fragments: each followed by a parity item over itself alone.
        {1137, 0.1, "F0 P0/1"},
        {1138, 0.1, "F0 P0/1 F1 P1/1"},
        // From three fragments on, groups of 1 / ratio fragments.
        {2275, 0.1, "F0 F1 F2 P0/3"},
        {25 * 1137, 0.1,
         "F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 P0/10 F10 F11 F12 F13 F14 F15 F16 F17 F18 F19 P10/10 F20 F21 F22 F23 F24 P20/5"},
        {5 * 1137, 0.5, "F0 F1 P0/2 F2 F3 P2/2 F4 P4/1"},
        // Parity off: nothing but fragments, even for a one-fragment frame.
        {1137, 0.0, "F0"},
        {1137, 0.001, "F0"},
        {3000, 0.0, "F0 F1 F2"},
    };
    for (const auto& c : cases) {
        VideoSender sender;
        sender.fecRatio = c.ratio;
        sender.enqueue(countingBytes(c.size), metadataOf(0, 1), 0);
        EXPECT_EQ(shape(drain(sender)), c.shape) << c.size << " bytes at ratio " << c.ratio;
    }
}

TEST(VideoSenderTest, ParityIsTheXorOfItsGroupPaddedToTheLongest) {
    VideoSender sender;
    const Bytes bytes = countingBytes(2275); // fragments of 759, 759, 757
    sender.enqueue(bytes, metadataOf(3, 40), 0);
    const auto items = drain(sender);
    ASSERT_EQ(items.size(), 4u);
    const auto& parity = std::get<VideoFECItem>(items[3]);
    EXPECT_EQ(parity.header.streamID, StreamID{3});
    EXPECT_EQ(parity.header.frameNumber, FrameNumber{40});
    EXPECT_EQ(parity.header.fragmentCount, 3);
    EXPECT_EQ(parity.header.firstFragment, 0);
    EXPECT_EQ(parity.header.groupSize, 3);
    EXPECT_EQ(parity.header.length, 759);
    EXPECT_EQ(parity.header.lengthXOR, 759 ^ 759 ^ 757);
    ASSERT_EQ(parity.payload.size(), 759u);
    for (std::size_t i = 0; i < 759; ++i) {
        const std::uint8_t last = i < 757 ? bytes[1518 + i] : 0;
        ASSERT_EQ(parity.payload[i], bytes[i] ^ bytes[759 + i] ^ last) << "byte " << i;
    }

    // A duplicated small frame's parity is a copy of the fragment.
    VideoSender small;
    small.enqueue(countingBytes(1137), metadataOf(0, 1), 0);
    const auto duplicated = drain(small);
    const auto& copy = std::get<VideoFECItem>(duplicated[1]);
    EXPECT_EQ(copy.header.groupSize, 1);
    EXPECT_EQ(copy.header.lengthXOR, 1137);
    EXPECT_EQ(copy.header.length, 1137);
    const ByteView original = std::get<VideoFragmentItem>(duplicated[0]).payload();
    EXPECT_TRUE(std::equal(copy.payload.begin(), copy.payload.end(), original.begin(), original.end()));
}

TEST(VideoSenderTest, ItemsFitOnePacketNextToAnAcknowledgementAndEncodeAsTheirFrames) {
    VideoSender sender;
    sender.enqueue(countingBytes(20 * 1137 + 5), metadataOf(1, 2), 0);
    while (const auto size = sender.nextItemSize()) {
        auto item = sender.nextItem(*size, 0);
        ASSERT_TRUE(item.has_value()) << "an item of exactly the offered room";
        EXPECT_LE(wireSize(*item), 1200 - 48);
        Bytes packet;
        appendVideoItem(*item, packet);
        EXPECT_EQ(static_cast<std::int64_t>(packet.size()), wireSize(*item));
        const auto decoded = PacketCodec::decodeFrames(packet);
        ASSERT_FALSE(decoded.malformed);
        ASSERT_EQ(decoded.frames.size(), 1u);
        if (const auto* fragment = std::get_if<VideoFragmentItem>(&*item)) {
            const auto& frame = std::get<VideoFragmentFrame>(decoded.frames[0]);
            EXPECT_EQ(frame.header, fragment->header);
            EXPECT_TRUE(std::ranges::equal(frame.payload, fragment->payload()));
        } else {
            const auto& fec = std::get<VideoFECItem>(*item);
            const auto& frame = std::get<VideoFECFrame>(decoded.frames[0]);
            EXPECT_EQ(frame.header, fec.header);
            EXPECT_EQ(frame.payload, fec.payload);
        }
    }
}

TEST(VideoSenderTest, FramesNeedingMoreThan65535FragmentsAreRefused) {
    VideoSender sender;
    sender.fecRatio = 0;
    sender.maxFragmentPayload = 1; // one fragment per byte keeps the frames small
    sender.enqueue(Bytes(65535, 7), metadataOf(0, 1), 0);
    EXPECT_EQ(sender.queue.size(), 1u);
    EXPECT_EQ(sender.queue.back().fragmentCount, 65535);

    // A keyframe that is refused has still dropped the queued frames of its stream.
    try {
        sender.enqueue(Bytes(65536, 7), metadataOf(0, 2, true), 0);
        FAIL() << "a frame of 65536 fragments was queued";
    } catch (const VideoFrameSerializer::Failure& failure) {
        EXPECT_EQ(failure.errorCase(), VideoFrameSerializer::Failure::Case::tooManyFragments);
        EXPECT_EQ(failure.description(), "tooManyFragments");
    }
    EXPECT_TRUE(sender.queue.empty());
    EXPECT_EQ(sender.staleFramesDropped, 1u);
    EXPECT_EQ(sender.recentEnqueues.size(), 1u);
}

// The payload limit is a plain field: a value outside 1 ... 65535 would divide by zero or cut
// fragments whose length does not fit the frame's 16-bit length field, so it is kept within them.
TEST(VideoSenderTest, FragmentPayloadLimitIsKeptWithinWhatALengthFieldHolds) {
    const struct {
        std::int64_t limit;
        std::size_t size;
        std::vector<std::uint16_t> lengths;
    } cases[] = {
        {0, 3, {1, 1, 1}},
        {-5, 2, {1, 1}},
        {65535, 65535, {65535}},
        {100'000, 70'000, {35'000, 35'000}},
    };
    for (const auto& c : cases) {
        VideoSender sender;
        sender.fecRatio = 0;
        sender.maxFragmentPayload = c.limit;
        const Bytes bytes = countingBytes(c.size);
        sender.enqueue(bytes, metadataOf(0, 1), 0);
        const auto fragments = fragmentsOf(drain(sender));
        std::vector<std::uint16_t> lengths;
        Bytes joined;
        for (const auto& fragment : fragments) {
            lengths.push_back(fragment.header.length);
            joined.insert(joined.end(), fragment.payload().begin(), fragment.payload().end());
        }
        EXPECT_EQ(lengths, c.lengths) << "limit " << c.limit;
        EXPECT_EQ(joined, bytes) << "limit " << c.limit;
    }
}

// --- queue, keyframes and send order ---

TEST(VideoSenderTest, KeyframeDropsOnlyItsOwnStreamsQueuedFrames) {
    VideoSender sender;
    sender.enqueue(countingBytes(3000), metadataOf(1, 10), 0);
    sender.enqueue(countingBytes(100), metadataOf(0, 20), 0);
    sender.enqueue(countingBytes(100), metadataOf(1, 11), 0);
    sender.enqueue(countingBytes(100), metadataOf(0, 21), 0);
    // The head (stream 1, frame 10) is partly sent.
    ASSERT_TRUE(sender.nextItem(2000, 0).has_value());
    sender.enqueue(countingBytes(100), metadataOf(1, 12, true), 5);

    EXPECT_EQ(sender.staleFramesDropped, 2u);
    std::vector<std::pair<std::uint8_t, std::uint32_t>> left;
    for (const auto& frame : sender.queue) {
        left.emplace_back(frame.streamID.rawValue, frame.frameNumber.rawValue);
    }
    const std::vector<std::pair<std::uint8_t, std::uint32_t>> expected{{0, 20}, {0, 21}, {1, 12}};
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(sender.queue.back().isKeyframe);
    EXPECT_EQ(sender.queuedBytes(), 300);
}

TEST(VideoSenderTest, KeyframeLeavesRepairsAndHistoryAlone) {
    VideoSender sender;
    sender.enqueue(countingBytes(3000), metadataOf(1, 1), 0);
    drain(sender);
    const std::uint16_t missing[] = {1};
    sender.handleNACK(StreamID{1}, FrameNumber{1}, missing, 0);
    sender.enqueue(countingBytes(100), metadataOf(1, 2, true), 0);
    EXPECT_EQ(sender.repairs.size(), 1u);
    EXPECT_EQ(sender.history.size(), 1u);
    EXPECT_EQ(sender.staleFramesDropped, 0u);
}

TEST(VideoSenderTest, RepairsGoFirstAndNothingIsTakenWithoutRoom) {
    VideoSender sender;
    sender.enqueue(countingBytes(3000), metadataOf(0, 1), 0); // fragments of 1000, parity of 1000
    sender.enqueue(countingBytes(50), metadataOf(0, 2), 0);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(sender.nextItem(1200, 0).has_value());
    }
    ASSERT_EQ(sender.history.size(), 1u);
    const std::uint16_t missing[] = {2};
    sender.handleNACK(StreamID{0}, FrameNumber{1}, missing, 0);

    // The repair (1012 bytes) does not fit 500 bytes of room; the small queued frame would, but waits.
    EXPECT_EQ(sender.nextItemSize(), 1012);
    EXPECT_FALSE(sender.nextItem(500, 0).has_value());
    EXPECT_EQ(sender.repairs.size(), 1u);
    EXPECT_EQ(sender.queue.front().nextItem, 0);

    const auto repair = sender.nextItem(1012, 0);
    ASSERT_TRUE(repair.has_value());
    EXPECT_EQ(std::get<VideoFragmentItem>(*repair).header.fragmentIndex, 2);
    EXPECT_EQ(sender.repairFragmentsSent, 1u);

    // Now the queue: a 62-byte fragment (50 + 12) needs that much room.
    EXPECT_EQ(sender.nextItemSize(), 62);
    EXPECT_FALSE(sender.nextItem(61, 0).has_value());
    EXPECT_TRUE(sender.nextItem(62, 0).has_value());
    // Then its parity copy (50 + 15), and the sender is idle.
    EXPECT_EQ(sender.nextItemSize(), 65);
    EXPECT_TRUE(sender.nextItem(65, 0).has_value());
    EXPECT_FALSE(sender.hasPendingItems());
    EXPECT_EQ(sender.nextItemSize(), std::nullopt);
}

// --- NACKs and history ---

TEST(VideoSenderTest, NACKRepairsAreTheOriginalFragments) {
    VideoSender sender;
    const Bytes bytes = countingBytes(5000);
    sender.enqueue(bytes, metadataOf(4, 9), 0);
    const auto original = fragmentsOf(drain(sender));
    const std::uint16_t missing[] = {3, 0, 9, 4};
    sender.handleNACK(StreamID{4}, FrameNumber{9}, missing, 0);
    const auto repairs = fragmentsOf(drain(sender));
    ASSERT_EQ(repairs.size(), 3u); // index 9 is beyond the frame's 5 fragments
    EXPECT_EQ(repairs[0], original[3]);
    EXPECT_EQ(repairs[1], original[0]);
    EXPECT_EQ(repairs[2], original[4]);

    // Unknown frames and other streams are ignored.
    sender.handleNACK(StreamID{4}, FrameNumber{10}, missing, 0);
    sender.handleNACK(StreamID{3}, FrameNumber{9}, missing, 0);
    EXPECT_TRUE(sender.repairs.empty());
}

TEST(VideoSenderTest, FramesStillQueuedAreRepairedToo) {
    VideoSender sender;
    sender.enqueue(countingBytes(5000), metadataOf(0, 1), 0);
    ASSERT_TRUE(sender.nextItem(1200, 0).has_value());
    const std::uint16_t missing[] = {0};
    sender.handleNACK(StreamID{0}, FrameNumber{1}, missing, 0);
    EXPECT_EQ(sender.repairs.size(), 1u);
}

TEST(VideoSenderTest, HistoryKeeps120FramesFor500MillisecondsFromEnqueue) {
    VideoSender sender;
    for (std::uint32_t n = 0; n < 121; ++n) {
        sender.enqueue(countingBytes(100), metadataOf(0, n), 1000 + n);
    }
    drain(sender, 2000);
    EXPECT_EQ(sender.history.size(), 120u);
    const std::uint16_t missing[] = {0};
    sender.handleNACK(StreamID{0}, FrameNumber{0}, missing, 2000);
    EXPECT_TRUE(sender.repairs.empty()) << "the 121st newest frame is gone";
    sender.handleNACK(StreamID{0}, FrameNumber{1}, missing, 2000);
    EXPECT_EQ(sender.repairs.size(), 1u);
    drain(sender, 2000);

    // Measured from the enqueue time: frame 1 (enqueued at 1001) is kept through 501001.
    sender.handleNACK(StreamID{0}, FrameNumber{1}, missing, 501'001);
    EXPECT_EQ(sender.repairs.size(), 1u);
    drain(sender, 501'001);
    sender.handleNACK(StreamID{0}, FrameNumber{1}, missing, 501'002);
    EXPECT_TRUE(sender.repairs.empty());
    EXPECT_EQ(sender.history.front().frameNumber, FrameNumber{2});
}

TEST(VideoSenderTest, OnlyTheFirst1024IndicesOfANACKAreServed) {
    VideoSender sender;
    sender.fecRatio = 0;
    sender.maxFragmentPayload = 1;
    sender.enqueue(countingBytes(2000), metadataOf(0, 1), 0);
    drain(sender);
    std::vector<std::uint16_t> missing(2000);
    std::iota(missing.begin(), missing.end(), std::uint16_t{0});
    sender.handleNACK(StreamID{0}, FrameNumber{1}, missing, 0);
    ASSERT_EQ(sender.repairs.size(), 1024u);
    EXPECT_EQ(std::get<VideoFragmentItem>(sender.repairs.back()).header.fragmentIndex, 1023);
}

// Repairs are bounded: one waiting per fragment, two per fragment in all, 2048 waiting in all.
TEST(VideoSenderTest, RepairsAreDeduplicatedAndLimited) {
    VideoSender sender;
    sender.enqueue(countingBytes(5000), metadataOf(0, 1), 0);
    drain(sender);
    const std::uint16_t twice[] = {2, 2, 3, 2};
    sender.handleNACK(StreamID{0}, FrameNumber{1}, twice, 0);
    EXPECT_EQ(shape({sender.repairs.begin(), sender.repairs.end()}), "F2 F3");
    sender.handleNACK(StreamID{0}, FrameNumber{1}, twice, 0);
    EXPECT_EQ(sender.repairs.size(), 2u) << "already waiting";
    drain(sender);
    sender.handleNACK(StreamID{0}, FrameNumber{1}, twice, 0);
    EXPECT_EQ(shape(drain(sender)), "F2 F3") << "second repair";
    sender.handleNACK(StreamID{0}, FrameNumber{1}, twice, 0);
    EXPECT_TRUE(sender.repairs.empty()) << "two repairs per fragment in all";
    EXPECT_EQ(sender.repairFragmentsSent, 4u);

    VideoSender many;
    many.fecRatio = 0;
    many.maxFragmentPayload = 1;
    std::vector<std::uint16_t> all(1000);
    std::iota(all.begin(), all.end(), std::uint16_t{0});
    for (std::uint32_t n = 0; n < 3; ++n) {
        many.enqueue(countingBytes(1000), metadataOf(0, n), 0);
    }
    drain(many);
    for (std::uint32_t n = 0; n < 3; ++n) {
        many.handleNACK(StreamID{0}, FrameNumber{n}, all, 0);
    }
    EXPECT_EQ(many.repairs.size(), VideoSender::maxQueuedRepairs);
}

TEST(VideoSenderTest, RepairsOfFramesGoneFromHistoryAreDropped) {
    VideoSender sender;
    sender.enqueue(countingBytes(3000), metadataOf(0, 1), 0);
    sender.enqueue(countingBytes(3000), metadataOf(0, 2), 400'000);
    drain(sender, 400'000);
    const std::uint16_t missing[] = {0, 1};
    sender.handleNACK(StreamID{0}, FrameNumber{1}, missing, 400'000);
    sender.handleNACK(StreamID{0}, FrameNumber{2}, missing, 400'000);
    ASSERT_EQ(sender.repairs.size(), 4u);
    // Frame 1 leaves the history (enqueued more than 500 ms ago); its repairs go with it.
    const std::uint16_t none[] = {9};
    sender.handleNACK(StreamID{0}, FrameNumber{2}, none, 500'001);
    const auto repairs = fragmentsOf(drain(sender, 500'001));
    ASSERT_EQ(repairs.size(), 2u);
    EXPECT_EQ(repairs[0].header.frameNumber, FrameNumber{2});
    EXPECT_EQ(repairs[1].header.frameNumber, FrameNumber{2});
}

// --- rates ---

TEST(VideoSenderTest, RecentEnqueueRateNeedsHalfAWindowOfSamples) {
    VideoSender sender;
    sender.enqueue(countingBytes(10'000), metadataOf(0, 1), 900'000);
    EXPECT_EQ(sender.recentEnqueueRate(1'000'000, 500'000), 0.0) << "one entry 100 ms old";

    VideoSender spread;
    spread.enqueue(countingBytes(10'000), metadataOf(0, 1), 700'000);
    spread.enqueue(countingBytes(10'000), metadataOf(0, 2), 850'000);
    spread.enqueue(countingBytes(10'000), metadataOf(0, 3), 1'000'000);
    EXPECT_DOUBLE_EQ(spread.recentEnqueueRate(1'000'000, 500'000), 800'000.0) << "30,000 bytes over 300 ms";

    // Entries older than the window are forgotten: 10,000 bytes over the 400 ms since the last one.
    EXPECT_DOUBLE_EQ(spread.recentEnqueueRate(1'400'000, 500'000), 200'000.0);
    EXPECT_EQ(spread.recentEnqueues.size(), 1u);
    EXPECT_EQ(spread.recentEnqueueRate(2'000'000, 500'000), 0.0);
    EXPECT_TRUE(spread.recentEnqueues.empty());

    // A window so short that its samples cover no time at all gives no rate (rather than infinity).
    VideoSender instant;
    instant.enqueue(countingBytes(1'000), metadataOf(0, 1), 5'000);
    EXPECT_EQ(instant.recentEnqueueRate(5'000, 0), 0.0);
    EXPECT_EQ(instant.recentEnqueueRate(5'000, 1), 0.0);
}

TEST(VideoSenderTest, QueuedBytesCountAPartlySentHeadWhole) {
    VideoSender sender;
    sender.enqueue(countingBytes(3000), metadataOf(0, 1), 0);
    sender.enqueue(countingBytes(500), metadataOf(0, 2), 0);
    ASSERT_TRUE(sender.nextItem(1200, 0).has_value());
    EXPECT_EQ(sender.queuedBytes(), 3500);
    EXPECT_EQ(sender.nextItemSize(), 1012);
}

TEST(VideoSenderTest, ConfigurationSetsRatioThresholdAndHistory) {
    TransportConfiguration configuration;
    configuration.initialFECRatio = 0.25;
    configuration.fecSmallFrameDuplication = 4;
    configuration.videoHistoryDuration = 100'000;
    const VideoSender sender(configuration);
    EXPECT_EQ(sender.fecRatio, 0.25);
    EXPECT_EQ(sender.smallFrameDuplicationThreshold, 4);
    EXPECT_EQ(sender.historyDuration, 100'000u);
    EXPECT_EQ(sender.maxFragmentPayload, 1137);
    EXPECT_EQ(sender.parityGroupSize(), 4);
}

} // namespace
} // namespace druvel::transport
