// The video sender and receiver end to end, over seeded simulated links in virtual time: fragments
// and parity travel one way, NACKs the other, and every frame must come out byte-identical and in
// order, or be reported lost, never both.

#include "protocol/BinaryVideoFrameMetadataCodec.h"
#include "tests/support/LossyLink.h"
#include "tests/support/VideoTestFrames.h"
#include "transport/PacketCodec.h"
#include "transport/VideoFrameSerializer.h"
#include "transport/VideoReceiver.h"
#include "transport/VideoSender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace druvel::transport {
namespace {

using protocol::FrameNumber;
using protocol::StreamID;

constexpr std::uint64_t frameInterval = 16'667; // 60 frames per second
// Room for video items in one packet: 1200 bytes of frames less a 48-byte acknowledgement.
constexpr std::int64_t packetRoom = 1200 - 48;

// A video sender and a video receiver joined by two lossy links, driven in virtual time the way a
// session core drives them: packets of video items paced out, received frames fed in, NACKs collected
// and sent back, drains after complete frames and at the receiver's deadlines.
class VideoLink {
public:
    VideoLink(LinkProfile forwardProfile, LinkProfile backwardProfile, std::uint64_t seed)
        : forward_(std::move(forwardProfile), seed), backward_(std::move(backwardProfile), seed ^ 0x5DEECE66Du) {
        receiver.inspect = test::videoFrameInspector();
        rtt = forward_.profile().delay + backward_.profile().delay;
    }

    VideoSender sender;
    VideoReceiver receiver;
    std::uint64_t rtt = 0; // the smoothed round-trip time the receiver is given
    std::uint64_t packetSpacing = 50; // µs between two video packets
    bool oneItemPerPacket = false;
    bool sendsNACKs = true; // off: the NACKs the receiver makes are dropped before the link
    // Items dropped on purpose before they reach the link, each at most once (its repair goes through).
    std::set<std::pair<std::uint32_t, std::uint16_t>> dropFragments; // (frame, index)
    std::set<std::pair<std::uint32_t, std::uint16_t>> dropParity; // (frame, first fragment)

    std::map<std::uint32_t, Bytes> sent; // frame number -> serialised frame
    std::vector<VideoReceiverEvent> events;
    std::uint64_t nackFramesSent = 0;

    std::uint64_t now() const { return now_; }

    void enqueue(std::uint32_t number, std::size_t size, bool keyframe = false) {
        Bytes serialized = test::serializedVideoFrameOfSize(0, number, size, keyframe, 1'000'000 + now_);
        sent[number] = serialized;
        protocol::VideoFrameMetadata metadata;
        metadata.streamID = StreamID{0};
        metadata.frameNumber = FrameNumber{number};
        if (keyframe) {
            metadata.flags = protocol::VideoFrameFlags::keyframe;
        }
        sender.enqueue(std::move(serialized), metadata, now_);
    }

    // Runs everything due up to `until`, then sets the clock to it.
    void runUntil(std::uint64_t until) {
        std::uint64_t lastTime = now_;
        int stepsAtOneTime = 0;
        while (true) {
            std::optional<std::uint64_t> next;
            const auto consider = [&](std::optional<std::uint64_t> time) {
                if (time && (!next || *time < *next)) {
                    next = time;
                }
            };
            consider(forward_.nextArrivalTime());
            consider(backward_.nextArrivalTime());
            if (sender.hasPendingItems()) {
                consider(std::max(nextSendTime_, now_));
            }
            consider(receiver.nextDeadline(rtt));
            if (!next || *next > until) {
                break;
            }
            now_ = std::max(now_, *next);
            // A deadline that stays in the past would spin here, as it would spin a session's timer.
            stepsAtOneTime = now_ == lastTime ? stepsAtOneTime + 1 : 0;
            lastTime = now_;
            ASSERT_LT(stepsAtOneTime, 10'000) << "stuck at " << now_;
            step();
        }
        now_ = std::max(now_, until);
    }

private:
    void step() {
        for (auto& delivery : forward_.deliverDue(now_)) {
            for (const PacketFrame& frame : PacketCodec::decodeFrames(delivery.datagram).frames) {
                if (const auto* fragment = std::get_if<VideoFragmentFrame>(&frame)) {
                    receiver.receiveFragment(fragment->header, fragment->payload, now_);
                } else if (const auto* fec = std::get_if<VideoFECFrame>(&frame)) {
                    receiver.receiveFEC(fec->header, fec->payload, now_);
                }
            }
            if (receiver.hasCompleteFrames()) {
                drain();
            }
        }
        for (auto& delivery : backward_.deliverDue(now_)) {
            for (const PacketFrame& frame : PacketCodec::decodeFrames(delivery.datagram).frames) {
                if (const auto* nack = std::get_if<VideoNACKFrame>(&frame)) {
                    sender.handleNACK(nack->streamID, nack->frameNumber, nack->missingFragments, now_);
                }
            }
        }
        // The session timer: NACKs first, then a drain when the receiver's deadline has come.
        sendNACKs(receiver.collectNACKs(now_, rtt));
        if (const auto deadline = receiver.nextDeadline(rtt); deadline && *deadline <= now_) {
            drain();
        }
        if (sender.hasPendingItems() && now_ >= nextSendTime_) {
            sendVideoPacket();
        }
    }

    void drain() {
        for (auto& event : receiver.drainEvents(now_, rtt)) {
            events.push_back(std::move(event));
        }
    }

    void sendNACKs(const std::vector<VideoNACKFrame>& nacks) {
        if (!sendsNACKs) {
            return;
        }
        for (const VideoNACKFrame& nack : nacks) {
            Bytes packet;
            PacketCodec::encodeFrame(nack, packet);
            backward_.send(std::move(packet), now_);
            ++nackFramesSent;
        }
    }

    bool dropped(const VideoItem& item) {
        if (const auto* fragment = std::get_if<VideoFragmentItem>(&item)) {
            return dropFragments.erase({fragment->header.frameNumber.rawValue, fragment->header.fragmentIndex}) > 0;
        }
        const auto& fec = std::get<VideoFECItem>(item);
        return dropParity.erase({fec.header.frameNumber.rawValue, fec.header.firstFragment}) > 0;
    }

    void sendVideoPacket() {
        Bytes packet;
        bool any = false;
        while (true) {
            const auto size = sender.nextItemSize();
            const auto room = packetRoom - static_cast<std::int64_t>(packet.size());
            if (!size || *size > room || (oneItemPerPacket && any)) {
                break;
            }
            const auto item = sender.nextItem(room, now_);
            if (!item) {
                break;
            }
            any = true;
            if (!dropped(*item)) {
                appendVideoItem(*item, packet);
            }
        }
        if (!packet.empty()) {
            forward_.send(std::move(packet), now_);
        }
        nextSendTime_ = now_ + packetSpacing;
    }

    LossyLink forward_;
    LossyLink backward_;
    std::uint64_t now_ = 0;
    std::uint64_t nextSendTime_ = 0;
};

struct Outcome {
    std::vector<std::uint32_t> delivered;
    std::vector<std::uint32_t> lost;
};

// Checks every event against what was sent: frames byte-identical, each frame number at most once,
// events in frame order, and no frame between the first and the last event left without one.
Outcome account(const VideoLink& link) {
    Outcome outcome;
    std::vector<std::uint32_t> order;
    for (const VideoReceiverEvent& event : link.events) {
        EXPECT_EQ(event.stream, StreamID{0});
        std::uint32_t number = 0;
        if (const auto* lost = std::get_if<VideoReceiverEvent::Lost>(&event.kind)) {
            number = lost->frameNumber.rawValue;
            outcome.lost.push_back(number);
        } else {
            const auto& frame = std::get<VideoReceiverEvent::Frame>(event.kind);
            const auto parsed = VideoFrameSerializer::parse(frame.serialized, protocol::BinaryVideoFrameMetadataCodec{});
            number = parsed.metadata.frameNumber.rawValue;
            const auto it = link.sent.find(number);
            if (it == link.sent.end()) {
                ADD_FAILURE() << "frame " << number << " was never sent";
                continue;
            }
            EXPECT_EQ(frame.serialized, it->second) << "frame " << number << " altered";
            outcome.delivered.push_back(number);
        }
        if (!order.empty()) {
            EXPECT_EQ(number, order.back() + 1) << "frame " << number << " after " << order.back();
        }
        order.push_back(number);
    }
    return outcome;
}

// Frame numbers starting just below the wrap-around, sizes from a few hundred bytes to about 17
// fragments, one frame every 16.667 ms; then time for the last frames to arrive or be given up.
void playFrames(VideoLink& link, int count, std::uint64_t seed, std::uint32_t firstNumber = 4'294'967'200u) {
    std::mt19937_64 random(seed);
    for (int i = 0; i < count; ++i) {
        link.runUntil(static_cast<std::uint64_t>(i) * frameInterval);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        const std::size_t size = 200 + random() % 19'000;
        link.enqueue(firstNumber + static_cast<std::uint32_t>(i), size, i == 0);
    }
    link.runUntil(static_cast<std::uint64_t>(count) * frameInterval + 1'000'000);
}

std::vector<std::uint32_t> numbers(std::uint32_t first, int count) {
    std::vector<std::uint32_t> result;
    for (int i = 0; i < count; ++i) {
        result.push_back(first + static_cast<std::uint32_t>(i));
    }
    return result;
}

LinkProfile cleanProfile(std::uint64_t delay) {
    LinkProfile profile;
    profile.delay = delay;
    profile.jitter = 200; // reorders packets sent close together
    profile.duplicateRate = 0.02;
    return profile;
}

// Chooses losses per parity group of the frames queued: `perGroup` items of a group with probability
// `share` (parity items too unless `fragmentsOnly`).
void chooseLosses(VideoLink& link, std::mt19937_64& random, int perGroup, double share, bool fragmentsOnly) {
    for (const OutgoingVideoFrame& frame : link.sender.queue) {
        std::vector<VideoItem> group;
        for (const VideoItem& item : frame.items) {
            group.push_back(item);
            if (!std::holds_alternative<VideoFECItem>(item)) {
                continue;
            }
            std::vector<VideoItem> candidates;
            for (const VideoItem& member : group) {
                const auto* fragment = std::get_if<VideoFragmentItem>(&member);
                if (fragment || !fragmentsOnly) {
                    candidates.push_back(member);
                }
            }
            group.clear();
            if (static_cast<int>(candidates.size()) < perGroup ||
                static_cast<double>(random() % 1000) >= share * 1000) {
                continue;
            }
            std::shuffle(candidates.begin(), candidates.end(), random);
            for (int k = 0; k < perGroup; ++k) {
                if (const auto* fragment = std::get_if<VideoFragmentItem>(&candidates[static_cast<std::size_t>(k)])) {
                    link.dropFragments.insert({frame.frameNumber.rawValue, fragment->header.fragmentIndex});
                } else {
                    const auto& fec = std::get<VideoFECItem>(candidates[static_cast<std::size_t>(k)]);
                    link.dropParity.insert({frame.frameNumber.rawValue, fec.header.firstFragment});
                }
            }
        }
    }
}

// Like playFrames, choosing losses for each frame as it is queued.
void playFramesWithLosses(VideoLink& link, int count, std::uint64_t seed, int perGroup, double share,
                          bool fragmentsOnly, std::uint32_t firstNumber = 4'294'967'200u) {
    std::mt19937_64 random(seed);
    for (int i = 0; i < count; ++i) {
        link.runUntil(static_cast<std::uint64_t>(i) * frameInterval);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        const std::size_t size = 200 + random() % 19'000;
        link.enqueue(firstNumber + static_cast<std::uint32_t>(i), size, i == 0);
        chooseLosses(link, random, perGroup, share, fragmentsOnly);
    }
    link.runUntil(static_cast<std::uint64_t>(count) * frameInterval + 1'000'000);
}

TEST(VideoLinkTest, OneLossPerParityGroupIsRepairedWithoutAnyNACK) {
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
        VideoLink link(cleanProfile(1'000), cleanProfile(1'000), seed);
        link.oneItemPerPacket = true;
        playFramesWithLosses(link, 120, seed, 1, 0.8, false);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        EXPECT_TRUE(link.dropFragments.empty() && link.dropParity.empty()) << "every chosen loss happened";

        const Outcome outcome = account(link);
        EXPECT_EQ(outcome.delivered, numbers(4'294'967'200u, 120)) << "seed " << seed;
        EXPECT_TRUE(outcome.lost.empty());
        EXPECT_EQ(link.receiver.nacksSent, 0u);
        EXPECT_EQ(link.nackFramesSent, 0u);
        EXPECT_GT(link.receiver.fecRecoveries, 50u);
        EXPECT_EQ(link.receiver.nackRecoveries, 0u);
    }
}

TEST(VideoLinkTest, TwoLossesInAGroupAreRepairedByANACKWhenTheRoundTripAllows) {
    // 2 ms round trip: NACKs are made (2 ms < 16.667 ms / 3) and the repairs arrive in time.
    VideoLink link(cleanProfile(1'000), cleanProfile(1'000), 7);
    link.oneItemPerPacket = true;
    playFramesWithLosses(link, 120, 7, 2, 0.5, true);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    const Outcome outcome = account(link);
    EXPECT_EQ(outcome.delivered, numbers(4'294'967'200u, 120));
    EXPECT_TRUE(outcome.lost.empty());
    EXPECT_GT(link.receiver.nacksSent, 10u);
    EXPECT_EQ(link.nackFramesSent, link.receiver.nacksSent);
    EXPECT_GT(link.sender.repairFragmentsSent, 0u);
    EXPECT_GT(link.receiver.nackRecoveries, 0u);
}

TEST(VideoLinkTest, TwoLossesInAGroupAreLostWithoutANACKWhenTheRoundTripIsTooLong) {
    // 20 ms round trip: a repair could not arrive in time, so none is asked for.
    VideoLink link(cleanProfile(10'000), cleanProfile(10'000), 11);
    link.oneItemPerPacket = true;
    playFramesWithLosses(link, 120, 11, 2, 0.2, true);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    const Outcome outcome = account(link);
    EXPECT_EQ(link.receiver.nacksSent, 0u);
    EXPECT_EQ(link.sender.repairFragmentsSent, 0u);
    EXPECT_FALSE(outcome.lost.empty());
    EXPECT_EQ(outcome.delivered.size() + outcome.lost.size(), 120u);
}

TEST(VideoLinkTest, EveryFrameIsDeliveredIntactInOrderOrReportedLostOverARandomLossyLink) {
    for (const std::uint64_t seed : {21u, 22u, 23u, 24u, 25u}) {
        LinkProfile profile;
        profile.delay = 1'500;
        profile.jitter = 400;
        profile.lossRate = 0.03;
        profile.burstRate = 0.005;
        profile.meanBurstLength = 4;
        profile.reorderRate = 0.01;
        profile.reorderDelay = 3'000;
        profile.duplicateRate = 0.01;
        profile.blackouts = {LinkBlackout{1'000'000, 1'150'000}};
        VideoLink link(profile, profile, seed);
        playFrames(link, 240, seed);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());

        const Outcome outcome = account(link);
        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_EQ(link.receiver.framesDelivered, outcome.delivered.size());
        EXPECT_EQ(link.receiver.framesLost, outcome.lost.size());
        EXPECT_EQ(outcome.delivered.size() + outcome.lost.size(), 240u);
        EXPECT_GT(outcome.delivered.size(), 220u);
        EXPECT_FALSE(outcome.lost.empty()) << "the blackout loses frames";
        EXPECT_GT(link.receiver.fecRecoveries, 0u);
        EXPECT_GT(link.receiver.nackRecoveries, 0u);
        // Nothing is held once everything has arrived or been given up.
        EXPECT_EQ(link.receiver.nextDeadline(link.rtt), std::nullopt);
    }
}

// The loss matrix of the video path with parity and NACKs each on and off: the delivery ratios are
// printed as a table; what is asserted holds in every cell (frames intact, in order, each delivered or
// reported lost exactly once, a clean link loses nothing, and no repair without a NACK).
TEST(VideoLinkTest, LossMatrixWithParityAndNACKsOnAndOff) {
    struct Cell {
        const char* name;
        std::uint64_t delay;
        double lossRate;
        double burstRate;
    };
    const Cell cells[] = {
        {"clean 2 ms", 1'000, 0, 0},          {"5 % loss 2 ms", 1'000, 0.05, 0},
        {"20 % loss 2 ms", 1'000, 0.20, 0},   {"bursts 2 ms", 1'000, 0, 0.01},
        {"5 % loss 20 ms", 10'000, 0.05, 0},  {"20 % loss 100 ms", 50'000, 0.20, 0},
    };
    std::printf("%-18s %14s %14s %14s %14s\n", "link", "parity+NACK", "parity only", "NACK only", "neither");
    for (const Cell& cell : cells) {
        SCOPED_TRACE(cell.name);
        std::printf("%-18s", cell.name);
        for (const bool parity : {true, false}) {
            for (const bool nacks : {true, false}) {
                LinkProfile profile = cleanProfile(cell.delay);
                profile.lossRate = cell.lossRate;
                profile.burstRate = cell.burstRate;
                profile.meanBurstLength = 6;
                VideoLink link(profile, profile, 31);
                link.sender.fecRatio = parity ? 0.1 : 0;
                link.sendsNACKs = nacks;
                playFrames(link, 120, 31);
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
                const Outcome outcome = account(link);
                // A frame none of whose packets arrived at the very start or end leaves no trace.
                EXPECT_LE(outcome.delivered.size() + outcome.lost.size(), 120u);
                EXPECT_GE(outcome.delivered.size() + outcome.lost.size(), 110u);
                if (cell.lossRate == 0 && cell.burstRate == 0) {
                    EXPECT_EQ(outcome.delivered.size(), 120u);
                }
                if (!nacks) {
                    EXPECT_EQ(link.sender.repairFragmentsSent, 0u);
                }
                if (!parity) {
                    EXPECT_EQ(link.receiver.fecRecoveries, 0u);
                }
                std::printf(" %13.1f%%", 100.0 * static_cast<double>(outcome.delivered.size()) / 120);
            }
        }
        std::printf("\n");
    }
}

} // namespace
} // namespace druvel::transport
