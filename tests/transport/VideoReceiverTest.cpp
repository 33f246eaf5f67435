#include "protocol/BinaryVideoFrameMetadataCodec.h"
#include "tests/support/VideoTestFrames.h"
#include "transport/VideoFrameSerializer.h"
#include "transport/VideoReceiver.h"
#include "transport/VideoSender.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace druvel::transport {
namespace {

using protocol::FrameNumber;
using protocol::StreamID;

// A frame cut by the video sender into its fragments and parity items.
struct Cut {
    Bytes serialized;
    std::vector<VideoFragmentItem> fragments;
    std::vector<VideoFECItem> parity;
};

Cut cut(std::uint8_t stream, std::uint32_t number, std::size_t size, double ratio = 0.1, bool keyframe = false,
        std::uint64_t captureTime = 0) {
    Cut result;
    result.serialized = test::serializedVideoFrameOfSize(stream, number, size, keyframe, captureTime);
    VideoSender sender;
    sender.fecRatio = ratio;
    protocol::VideoFrameMetadata metadata;
    metadata.streamID = StreamID{stream};
    metadata.frameNumber = FrameNumber{number};
    sender.enqueue(result.serialized, metadata, 0);
    while (auto item = sender.nextItem(std::numeric_limits<std::int64_t>::max(), 0)) {
        if (auto* fragment = std::get_if<VideoFragmentItem>(&*item)) {
            result.fragments.push_back(*fragment);
        } else {
            result.parity.push_back(std::get<VideoFECItem>(*item));
        }
    }
    return result;
}

class VideoReceiverTest : public ::testing::Test {
protected:
    VideoReceiver receiver;

    void SetUp() override { receiver.inspect = test::videoFrameInspector(); }

    void give(const VideoFragmentItem& fragment, std::uint64_t now) {
        receiver.receiveFragment(fragment.header, fragment.payload(), now);
    }
    void give(const VideoFECItem& parity, std::uint64_t now) { receiver.receiveFEC(parity.header, parity.payload, now); }
    // Every fragment and parity item, at one time.
    void giveAll(const Cut& frame, std::uint64_t now) {
        for (const auto& fragment : frame.fragments) {
            give(fragment, now);
        }
        for (const auto& parity : frame.parity) {
            give(parity, now);
        }
    }

    // The drained events as "frame 7" / "lost 8", prefixed "s1 " for streams other than 0. Frame
    // events must carry bytes that parse; the events themselves are kept in `lastEvents`.
    std::vector<std::string> drain(std::uint64_t now, std::uint64_t rtt = 0) {
        lastEvents = receiver.drainEvents(now, rtt);
        std::vector<std::string> texts;
        for (const auto& event : lastEvents) {
            std::string text = event.stream.rawValue == 0 ? "" : "s" + std::to_string(event.stream.rawValue) + " ";
            if (const auto* lost = std::get_if<VideoReceiverEvent::Lost>(&event.kind)) {
                text += "lost " + std::to_string(lost->frameNumber.rawValue);
            } else {
                const auto& frame = std::get<VideoReceiverEvent::Frame>(event.kind);
                const auto parsed = VideoFrameSerializer::parse(frame.serialized, protocol::BinaryVideoFrameMetadataCodec{});
                text += "frame " + std::to_string(parsed.metadata.frameNumber.rawValue);
            }
            texts.push_back(text);
        }
        return texts;
    }

    // Delivers a complete frame `number` at `now` so that the stream expects number + 1 next.
    void start(std::uint32_t number, std::uint64_t now, std::uint8_t stream = 0) {
        giveAll(cut(stream, number, 500), now);
        ASSERT_EQ(drain(now).size(), 1u);
    }

    const VideoReceiverEvent::Frame& frameEvent(std::size_t index) const {
        return std::get<VideoReceiverEvent::Frame>(lastEvents.at(index).kind);
    }

    std::vector<VideoReceiverEvent> lastEvents;
};

using Texts = std::vector<std::string>;

// --- parity ---

TEST_F(VideoReceiverTest, ParityRebuildsTheOnlyMissingFragmentInAnyArrivalOrder) {
    // 2275 bytes: fragments of 759, 759 and 757 bytes and one parity item over all three.
    for (std::uint16_t lostIndex = 0; lostIndex < 3; ++lostIndex) {
        for (const bool parityFirst : {true, false}) {
            VideoReceiver fresh;
            fresh.inspect = test::videoFrameInspector();
            receiver = std::move(fresh);
            const Cut frame = cut(0, 1, 2275);
            ASSERT_EQ(frame.parity.size(), 1u);
            if (parityFirst) {
                give(frame.parity[0], 10);
            }
            for (const auto& fragment : frame.fragments) {
                if (fragment.header.fragmentIndex != lostIndex) {
                    give(fragment, 20);
                }
            }
            if (!parityFirst) {
                give(frame.parity[0], 30);
            }
            const std::string context = "lost " + std::to_string(lostIndex) + (parityFirst ? ", parity first" : ", parity last");
            EXPECT_EQ(receiver.fecRecoveries, 1u) << context;
            ASSERT_TRUE(receiver.hasCompleteFrames()) << context;
            EXPECT_EQ(drain(40), Texts{"frame 1"}) << context;
            EXPECT_EQ(frameEvent(0).serialized, frame.serialized) << context;
            EXPECT_EQ(frameEvent(0).timing.recoveredFragments, 1) << context;
            EXPECT_EQ(frameEvent(0).timing.firstFragmentTime.rawValue, parityFirst ? 10u : 20u) << context;
            EXPECT_EQ(frameEvent(0).timing.lastFragmentTime.rawValue, parityFirst ? 20u : 30u) << context;
        }
    }
}

TEST_F(VideoReceiverTest, DuplicatedSmallFramesSurviveTheLossOfEitherCopy) {
    const Cut frame = cut(0, 1, 1800); // two fragments, each followed by its own copy
    ASSERT_EQ(frame.parity.size(), 2u);
    give(frame.parity[0], 0); // fragment 0 only as its copy
    give(frame.fragments[1], 0); // fragment 1 only as itself
    EXPECT_EQ(drain(0), Texts{"frame 1"});
    EXPECT_EQ(frameEvent(0).serialized, frame.serialized);
}

TEST_F(VideoReceiverTest, ParityWhoseLengthsDoNotAddUpRebuildsNothing) {
    Cut frame = cut(0, 1, 2275);
    frame.parity[0].header.lengthXOR = 2000; // the rebuilt fragment would be longer than the parity
    give(frame.fragments[0], 0);
    give(frame.fragments[1], 0);
    give(frame.parity[0], 0);
    EXPECT_EQ(receiver.fecRecoveries, 0u);
    EXPECT_FALSE(receiver.hasCompleteFrames());

    // A later parity item for the same group replaces it and rebuilds.
    give(cut(0, 1, 2275).parity[0], 1);
    EXPECT_EQ(receiver.fecRecoveries, 1u);
    EXPECT_TRUE(receiver.hasCompleteFrames());
}

TEST_F(VideoReceiverTest, InconsistentOrRepeatedFragmentsAreIgnored) {
    const Cut frame = cut(0, 1, 3000, 0.0);
    give(frame.fragments[0], 0);
    VideoFragmentItem otherCount = frame.fragments[1];
    otherCount.header.fragmentCount = 4; // disagrees with the frame's count of 3
    give(otherCount, 1);
    give(frame.fragments[0], 2); // duplicate
    auto& entry = receiver.streams.at(StreamID{0}).frames.at(FrameNumber{1});
    EXPECT_EQ(entry.fragments.size(), 1u);
    EXPECT_EQ(entry.lastTime, 0u);
    EXPECT_EQ(receiver.receivedFragments, 3u);
}

// --- NACKs ---

// Frame 1 of three fragments with one parity item; fragments 1 and 2 are lost.
class VideoNACKTest : public VideoReceiverTest {
protected:
    static constexpr std::uint64_t rtt = 2000; // NACK delay 1 ms

    Cut frame = cut(0, 1, 3000);

    void SetUp() override {
        VideoReceiverTest::SetUp();
        start(0, 0);
        give(frame.fragments[0], 100);
        give(frame.parity[0], 200); // the end of the frame's transmission
    }
};

TEST_F(VideoNACKTest, OneNACKListsBothMissingFragmentsAndRepairsComplete) {
    EXPECT_EQ(receiver.fecRecoveries, 0u);
    EXPECT_EQ(receiver.nextDeadline(rtt), 1200u) << "NACK time: end seen at 200 + 1 ms";
    EXPECT_TRUE(receiver.collectNACKs(1199, rtt).empty());
    const auto nacks = receiver.collectNACKs(1200, rtt);
    ASSERT_EQ(nacks.size(), 1u);
    EXPECT_EQ(nacks[0], (VideoNACKFrame{StreamID{0}, FrameNumber{1}, {1, 2}}));
    EXPECT_EQ(receiver.nacksSent, 1u);
    EXPECT_TRUE(receiver.collectNACKs(5000, rtt).empty()) << "one NACK per frame";
    // Loss time: last stored at 200 + max(2 × 2 ms, 16.667 ms) + 5 ms.
    EXPECT_EQ(receiver.nextDeadline(rtt), 200u + 16'667 + 5'000);

    // One repair arrives; parity rebuilds the other.
    give(frame.fragments[1], 6000);
    EXPECT_EQ(receiver.nackRecoveries, 1u);
    EXPECT_EQ(receiver.fecRecoveries, 1u);
    EXPECT_EQ(drain(6000, rtt), Texts{"frame 1"});
    EXPECT_EQ(frameEvent(0).timing.recoveredFragments, 2);
    EXPECT_EQ(frameEvent(0).serialized, frame.serialized);
}

TEST_F(VideoNACKTest, UnrepairedFrameIsLostAtItsLossTime) {
    ASSERT_EQ(receiver.collectNACKs(1200, rtt).size(), 1u);
    const std::uint64_t lossTime = 200 + 16'667 + 5'000;
    EXPECT_TRUE(drain(lossTime - 1, rtt).empty());
    EXPECT_EQ(drain(lossTime, rtt), Texts{"lost 1"});
    EXPECT_EQ(receiver.framesLost, 1u);
    EXPECT_EQ(receiver.nextDeadline(rtt), std::nullopt);
    // Its fragments arriving afterwards are ignored.
    give(frame.fragments[1], lossTime + 1);
    give(frame.fragments[2], lossTime + 1);
    EXPECT_FALSE(receiver.hasCompleteFrames());
    EXPECT_TRUE(drain(lossTime + 100'000, rtt).empty());
}

TEST_F(VideoReceiverTest, NACKDelayAndWhetherNACKsAreMadeDependOnRoundTripAndFrameInterval) {
    const struct {
        std::uint64_t rtt;
        std::uint64_t interval;
        std::optional<std::uint64_t> delay; // nothing: no NACK for this stream
    } cases[] = {
        {10'000, 16'667, std::nullopt}, // 10 ms ≥ 16.667 ms / 3
        {5'555, 16'667, std::nullopt}, // 16.667 ms / 3 is 5555 µs in integers
        {5'554, 16'667, 1'388},
        {3'000, 16'667, 1'000},
        {4'003, 16'667, 1'000},
        {4'004, 16'667, 1'001},
        {12'000, 50'000, 3'000},
        {40'000, 200'000, 4'000},
    };
    for (const auto& c : cases) {
        VideoReceiver fresh;
        fresh.inspect = test::videoFrameInspector();
        receiver = std::move(fresh);
        const Cut frame = cut(0, 1, 3000, 0.0);
        give(frame.fragments[0], 1000);
        receiver.streams.at(StreamID{0}).frameInterval = c.interval;
        give(frame.fragments[2], 1000); // the last fragment ends the transmission; 1 is missing
        const std::string context = "rtt " + std::to_string(c.rtt) + ", interval " + std::to_string(c.interval);
        const std::uint64_t lossTime = 1000 + std::max(2 * c.rtt, c.interval) + 5'000;
        if (!c.delay) {
            EXPECT_EQ(receiver.nextDeadline(c.rtt), lossTime) << context;
            EXPECT_TRUE(receiver.collectNACKs(lossTime - 1, c.rtt).empty()) << context;
            EXPECT_FALSE(receiver.streams.at(StreamID{0}).frames.at(FrameNumber{1}).nackSent) << context;
            continue;
        }
        EXPECT_EQ(receiver.nextDeadline(c.rtt), 1000 + *c.delay) << context;
        EXPECT_TRUE(receiver.collectNACKs(1000 + *c.delay - 1, c.rtt).empty()) << context;
        EXPECT_EQ(receiver.collectNACKs(1000 + *c.delay, c.rtt),
                  (std::vector<VideoNACKFrame>{{StreamID{0}, FrameNumber{1}, {1}}}))
            << context;
    }
}

TEST_F(VideoReceiverTest, NoNACKWhenARepairCouldNotArriveBeforeTheLossTime) {
    constexpr std::uint64_t rtt = 5'000; // NACK delay 1.25 ms; loss time = last stored + 21.667 ms
    const Cut first = cut(0, 1, 3000, 0.0);
    give(first.fragments[0], 0);
    // The end of frame 1 is observed only when frame 2 starts, 20 ms later.
    give(cut(0, 2, 3000, 0.0).fragments[0], 20'000);
    EXPECT_TRUE(receiver.collectNACKs(21'249, rtt).empty());
    EXPECT_TRUE(receiver.collectNACKs(21'250, rtt).empty()) << "21.25 + 5 ms is past the loss time 21.667 ms";
    const auto& entry = receiver.streams.at(StreamID{0}).frames.at(FrameNumber{1});
    EXPECT_TRUE(entry.nackSent);
    EXPECT_FALSE(entry.nackRequested);
    EXPECT_EQ(receiver.nacksSent, 0u);

    // The decision is final even when the frame's loss time moves later.
    give(first.fragments[1], 21'300);
    EXPECT_TRUE(receiver.collectNACKs(30'000, rtt).empty());
}

TEST_F(VideoReceiverTest, NACKListsAtMost512Indices) {
    VideoFragmentHeader header;
    header.frameNumber = FrameNumber{1};
    header.fragmentCount = 1000;
    header.fragmentIndex = 999; // only the last fragment: 999 missing
    const Bytes payload(10, 1);
    receiver.receiveFragment(header, payload, 0);
    const auto nacks = receiver.collectNACKs(1'000, 1'000);
    ASSERT_EQ(nacks.size(), 1u);
    ASSERT_EQ(nacks[0].missingFragments.size(), 512u);
    EXPECT_EQ(nacks[0].missingFragments.front(), 0);
    EXPECT_EQ(nacks[0].missingFragments.back(), 511);
}

// --- delivery order ---

TEST_F(VideoReceiverTest, FirstCompleteFrameFixesTheStartAndOlderFramesAreIgnored) {
    giveAll(cut(0, 12, 500), 0);
    EXPECT_EQ(drain(0), Texts{"frame 12"});
    giveAll(cut(0, 10, 500), 1);
    giveAll(cut(0, 11, 500), 1);
    EXPECT_FALSE(receiver.hasCompleteFrames());
    EXPECT_TRUE(drain(1'000'000).empty());
    giveAll(cut(0, 13, 500), 2);
    EXPECT_EQ(drain(2), Texts{"frame 13"});
}

TEST_F(VideoReceiverTest, CompleteFramesWaitForTheOlderOneInFront) {
    start(4, 0);
    giveAll(cut(0, 6, 500), 10);
    const Cut five = cut(0, 5, 3000, 0.0);
    give(five.fragments[0], 20);
    EXPECT_TRUE(drain(30).empty());
    give(five.fragments[1], 40);
    give(five.fragments[2], 50);
    EXPECT_EQ(drain(50), (Texts{"frame 5", "frame 6"}));
}

TEST_F(VideoReceiverTest, NewerCompleteKeyframeSkipsWaitingFramesWithoutLostEvents) {
    start(4, 0);
    for (std::uint32_t n = 6; n <= 8; ++n) {
        giveAll(cut(0, n, 500), 10);
    }
    giveAll(cut(0, 9, 500, 0.1, true), 10);
    giveAll(cut(0, 10, 500), 10);
    EXPECT_EQ(drain(10), (Texts{"frame 9", "frame 10"}));
    EXPECT_EQ(receiver.framesLost, 0u);
    EXPECT_EQ(receiver.streams.at(StreamID{0}).pendingCompleteCount, 0);
}

TEST_F(VideoReceiverTest, MissingFrameIsLostWhenTheFrameAfterTheGapHasWaitedItsLossTime) {
    start(4, 0);
    giveAll(cut(0, 6, 500), 1'000); // frame 5 never arrives
    // Loss time of frame 6: last stored at 1 ms + max(2 × RTT, 16.667 ms) + 5 ms.
    const std::uint64_t rtt = 3'000;
    const std::uint64_t lossTime = 1'000 + 16'667 + 5'000;
    EXPECT_TRUE(drain(lossTime - 1, rtt).empty());
    EXPECT_EQ(drain(lossTime, rtt), (Texts{"lost 5", "frame 6"}));
    // With a long round trip the wait is 2 × RTT instead.
    start(20, 100'000, 1);
    giveAll(cut(1, 22, 500), 100'000);
    EXPECT_TRUE(drain(100'000 + 2 * 30'000 + 5'000 - 1, 30'000).empty());
    EXPECT_EQ(drain(100'000 + 2 * 30'000 + 5'000, 30'000), (Texts{"s1 lost 21", "s1 frame 22"}));
}

TEST_F(VideoReceiverTest, LongGapsReportAtMost64LostFrames) {
    start(1, 0);
    giveAll(cut(0, 101, 500), 0);
    const auto events = drain(1'000'000);
    ASSERT_EQ(events.size(), 65u);
    EXPECT_EQ(events.front(), "lost 2");
    EXPECT_EQ(events[63], "lost 65");
    EXPECT_EQ(events.back(), "frame 101");
    EXPECT_EQ(receiver.framesLost, 64u);
}

TEST_F(VideoReceiverTest, FrameNumbersWrapAround) {
    start(4'294'967'294u, 0);
    giveAll(cut(0, 0, 500), 10);
    giveAll(cut(0, 4'294'967'295u, 500), 20);
    EXPECT_EQ(drain(20), (Texts{"frame 4294967295", "frame 0"}));
    giveAll(cut(0, 1, 500), 30);
    EXPECT_EQ(drain(30), Texts{"frame 1"});
}

TEST_F(VideoReceiverTest, StreamsDeliverIndependentlyInAscendingOrder) {
    giveAll(cut(3, 7, 500), 0);
    giveAll(cut(1, 2, 500), 0);
    giveAll(cut(3, 8, 500), 0);
    EXPECT_EQ(drain(0), (Texts{"s1 frame 2", "s3 frame 7", "s3 frame 8"}));
}

TEST_F(VideoReceiverTest, CompleteFrameWhoseMetadataDoesNotParseIsLost) {
    start(1, 0);
    VideoFragmentHeader header;
    header.frameNumber = FrameNumber{2};
    header.fragmentCount = 1;
    const Bytes garbage{0xFF, 0xFF, 1, 2, 3};
    receiver.receiveFragment(header, garbage, 10);
    giveAll(cut(0, 3, 500), 10);
    EXPECT_EQ(drain(10), (Texts{"lost 2", "frame 3"}));
    EXPECT_EQ(receiver.framesLost, 1u);
    EXPECT_EQ(receiver.framesDelivered, 2u);
}

TEST_F(VideoReceiverTest, FrameIntervalFollowsCaptureTimesWithinLimits) {
    const struct {
        std::uint64_t captureStep;
        std::uint32_t numberStep;
        std::uint64_t interval;
    } cases[] = {
        {33'333, 1, (7 * 16'667 + 33'333) / 8},
        {2'000, 1, (7 * 16'667 + 4'000) / 8}, // counts as 4 ms
        {150'000, 1, (7 * 16'667 + 100'000) / 8}, // counts as 100 ms
        {99'999, 3, (7 * 16'667 + 33'333) / 8}, // spread over the frames in between
        {0, 1, 16'667}, // capture time not later: no sample
    };
    for (const auto& c : cases) {
        VideoReceiver fresh;
        fresh.inspect = test::videoFrameInspector();
        receiver = std::move(fresh);
        giveAll(cut(0, 10, 500, 0.1, false, 1'000'000), 0);
        drain(0);
        giveAll(cut(0, 10 + c.numberStep, 500, 0.1, c.numberStep > 1, 1'000'000 + c.captureStep), 0);
        drain(0);
        EXPECT_EQ(receiver.streams.at(StreamID{0}).frameInterval, c.interval) << c.captureStep;
    }
}

TEST_F(VideoReceiverTest, FramesFarBehindTheNewestAreIgnoredAndPruned) {
    const Cut old = cut(0, 1, 3000, 0.0);
    give(old.fragments[0], 0);
    give(cut(0, 129, 3000, 0.0).fragments[0], 0);
    give(old.fragments[1], 1); // 128 behind: ignored
    EXPECT_EQ(receiver.streams.at(StreamID{0}).frames.at(FrameNumber{1}).fragments.size(), 1u);
    // Holding more than 128 frames, those 128 or more behind the newest are dropped.
    for (std::uint32_t n = 2; n <= 129; ++n) {
        give(cut(0, n, 3000, 0.0).fragments[0], 2);
    }
    EXPECT_EQ(receiver.streams.at(StreamID{0}).frames.size(), 129u);
    give(cut(0, 130, 3000, 0.0).fragments[0], 3);
    const auto& frames = receiver.streams.at(StreamID{0}).frames;
    EXPECT_EQ(frames.size(), 128u);
    EXPECT_FALSE(frames.contains(FrameNumber{1}));
    EXPECT_FALSE(frames.contains(FrameNumber{2}));
    EXPECT_TRUE(frames.contains(FrameNumber{3}));
}

// A jump of nearly half the frame-number space makes the frames held before it read as newer than
// the new newest frame. Nothing would ever deliver or prune them by distance, so they go as well.
TEST_F(VideoReceiverTest, FramesReadingAsNewerThanTheNewestAreDroppedAfterAJump) {
    for (std::uint32_t n = 0; n <= 128; ++n) {
        give(cut(0, n, 3000, 0.0).fragments[0], 1);
    }
    ASSERT_EQ(receiver.streams.at(StreamID{0}).frames.size(), 129u);
    const std::uint32_t far = 128u + 0x7FFFFFFFu; // the largest step that still reads as newer
    ASSERT_TRUE(FrameNumber{far}.isNewer(FrameNumber{128}));
    ASSERT_TRUE(FrameNumber{0}.isNewer(FrameNumber{far})) << "frame 0 now reads as newer";
    give(cut(0, far, 3000, 0.0).fragments[0], 2);
    const auto& frames = receiver.streams.at(StreamID{0}).frames;
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames.contains(FrameNumber{far}));
    EXPECT_EQ(receiver.bufferedBytes(), receiver.streams.at(StreamID{0}).frames.at(FrameNumber{far}).bufferedBytes);
}

// --- deadlines ---

TEST_F(VideoReceiverTest, PassedLossDeadlineOfAStreamWithoutACompleteFrameIsReportedOnce) {
    const Cut frame = cut(0, 1, 3000, 0.0);
    give(frame.fragments[0], 0);
    const std::uint64_t lossTime = 16'667 + 5'000;
    EXPECT_EQ(receiver.nextDeadline(50'000), 2 * 50'000 + 5'000u) << "the wait is 2 × RTT when longer";
    EXPECT_EQ(receiver.nextDeadline(0), lossTime);
    EXPECT_TRUE(drain(lossTime).empty()) << "no frame has completed: nothing to deliver or report";
    EXPECT_EQ(receiver.nextDeadline(0), std::nullopt) << "the passed deadline is not reported again";

    // Something new for the frame moves its deadline on.
    give(frame.fragments[1], lossTime + 10);
    EXPECT_EQ(receiver.nextDeadline(0), lossTime + 10 + lossTime);

    // Once a frame completes, the stale one is reported lost in order.
    giveAll(cut(0, 2, 500), 100'000);
    EXPECT_EQ(drain(100'000), (Texts{"lost 1", "frame 2"}));
}

TEST_F(VideoReceiverTest, FramesWaitingBehindABlockingFrameDoNotKeepTheTimerAtNow) {
    start(0, 0);
    const Cut two = cut(0, 2, 3000, 0.0);
    const Cut one = cut(0, 1, 3000, 0.0);
    give(two.fragments[0], 1'000); // frame 2 loses at 22667
    give(one.fragments[0], 2'000); // frame 1, in front of it, at 23667
    EXPECT_EQ(receiver.nextDeadline(0), 22'667u);
    EXPECT_TRUE(drain(22'667).empty());
    EXPECT_EQ(receiver.nextDeadline(0), 23'667u) << "only the frame in front matters now";
    EXPECT_EQ(drain(23'667), (Texts{"lost 1", "lost 2"}));
    EXPECT_EQ(receiver.nextDeadline(0), std::nullopt);
}

// --- byte budget ---

TEST_F(VideoReceiverTest, OverTheByteBudgetTheOldestIncompleteFrameIsDroppedFirst) {
    start(9, 0);
    // Room for complete frame 10 (1500 bytes) and three and a half incomplete frames holding one
    // 1000-byte fragment each.
    const std::int64_t incompleteCost = IncomingVideoFrame::entryOverheadBytes + IncomingVideoFrame::itemOverheadBytes + 1000;
    receiver.byteBudget = IncomingVideoFrame::entryOverheadBytes + 1500 + 3 * incompleteCost + incompleteCost / 2;

    giveAll(cut(0, 10, 1500), 10); // complete, not drained yet
    for (std::uint32_t n = 11; n <= 14; ++n) {
        give(cut(0, n, 3000, 0.0).fragments[0], 10 * n);
        EXPECT_LE(receiver.bufferedBytes(), receiver.byteBudget);
    }
    const auto& frames = receiver.streams.at(StreamID{0}).frames;
    EXPECT_TRUE(frames.contains(FrameNumber{10})) << "complete frames stay while incomplete ones can go";
    EXPECT_FALSE(frames.contains(FrameNumber{11})) << "the oldest incomplete frame went first";
    EXPECT_TRUE(frames.contains(FrameNumber{12}));
    EXPECT_EQ(receiver.framesEvicted, 1u);

    // The dropped frame is reported lost like any frame that does not arrive.
    EXPECT_EQ(drain(10), Texts{"frame 10"});
    EXPECT_EQ(drain(1'000'000), (Texts{"lost 11", "lost 12", "lost 13", "lost 14"}));
}

} // namespace
} // namespace druvel::transport
