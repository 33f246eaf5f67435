// Two session cores over a matrix of simulated links in virtual time: loss from 0 to 20 %, round trips
// of 1, 20 and 100 ms, bursts, reordering and duplicates. Each case times how long a batch of
// reliable messages takes to arrive and how many video frames get through with parity on and off,
// and prints the figures as a table. What is asserted are properties only: every reliable message
// exactly once and in order within a bound, video frames intact and in order and never both delivered
// and lost, and the estimators moving the right way and staying within their bounds.

#include "protocol/ClipboardMessages.h"
#include "protocol/InputMessages.h"
#include "tests/support/SimulatedNetwork.h"
#include "tests/support/VideoTestFrames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace druvel::transport {
namespace {

using testsupport::SimulatedNetwork;

constexpr std::uint64_t ms = 1000;
constexpr int inputMessages = 100;
constexpr int clipboardChunks = 40;
constexpr int videoFrames = 120; // two seconds at 60 frames per second
constexpr std::uint64_t frameInterval = 16'667;

struct LinkCase {
    const char* name;
    std::uint64_t roundTrip;
    double lossRate = 0;
    double burstRate = 0;
    double meanBurstLength = 1;
    double reorderRate = 0;
    double duplicateRate = 0;
};

LinkProfile profileOf(const LinkCase& c) {
    LinkProfile profile;
    profile.delay = c.roundTrip / 2;
    profile.lossRate = c.lossRate;
    profile.burstRate = c.burstRate;
    profile.meanBurstLength = c.meanBurstLength;
    profile.reorderRate = c.reorderRate;
    profile.reorderDelay = c.reorderRate > 0 ? std::max<std::uint64_t>(c.roundTrip / 4, 2 * ms) : 0;
    profile.duplicateRate = c.duplicateRate;
    return profile;
}

SimulatedNetwork::Options optionsOf(const LinkCase& c) {
    SimulatedNetwork::Options options;
    options.toResponder = profileOf(c);
    options.toInitiator = profileOf(c);
    options.initialRTTSample = c.roundTrip;
    options.seed = 0x5EED;
    return options;
}

struct ReliableOutcome {
    std::uint64_t completion = 0; // µs from the first send to the last message's arrival
    // The sender's estimates at the end of a steady stream after the batch.
    double reportedLoss = 0;
    std::uint32_t smoothedRTT = 0;
    std::uint32_t estimatedBandwidth = 0;
};

// The initiator queues small input messages and clipboard chunks of up to 4 KB all at once; the
// responder must get each exactly once and in order per channel.
ReliableOutcome runReliable(const LinkCase& c) {
    SimulatedNetwork network(optionsOf(c));
    network.start();
    protocol::BinaryMessageCodec codec;
    auto& initiator = network.initiator;
    const std::uint64_t start = network.now();
    network.onQueue(initiator, [&] {
        for (int i = 0; i < std::max(inputMessages, clipboardChunks); ++i) {
            if (i < inputMessages) {
                protocol::KeyEvent key;
                key.sequence.rawValue = static_cast<std::uint32_t>(i);
                const protocol::SessionMessage message = protocol::InputEvent{key};
                initiator.core->send(codec.encode(message), protocol::channel(message));
            }
            if (i < clipboardChunks) {
                protocol::ClipboardChunk chunk;
                chunk.index = static_cast<std::uint32_t>(i);
                chunk.data = Bytes(static_cast<std::size_t>(500 + (i * 733) % 3500), static_cast<std::uint8_t>(i));
                const protocol::SessionMessage message = chunk;
                initiator.core->send(codec.encode(message), protocol::channel(message));
            }
        }
    });

    ReliableOutcome outcome;
    // Bounded completion: generous, but a stall (a lost fragment never resent) cannot hide in it.
    const std::uint64_t bound = 10'000 * ms + 100 * c.roundTrip;
    while (network.responder.sink->messages.size() < inputMessages + clipboardChunks && network.now() - start < bound) {
        network.run(ms);
    }
    outcome.completion = network.now() - start;

    // Then a steady stream, one input message every 2 ms for 1.5 s, for the estimates to follow.
    for (int i = 0; i < 750; ++i) {
        protocol::KeyEvent key;
        key.sequence.rawValue = static_cast<std::uint32_t>(inputMessages + i);
        const protocol::SessionMessage message = protocol::InputEvent{key};
        network.onQueue(initiator, [&] { initiator.core->send(codec.encode(message), protocol::channel(message)); });
        network.run(2 * ms);
    }
    network.onQueue(initiator, [&] {
        const TransportStats stats = initiator.core->makeStats(network.now());
        outcome.reportedLoss = stats.lossRate;
        outcome.smoothedRTT = stats.smoothedRTTMicroseconds;
        outcome.estimatedBandwidth = stats.estimatedBandwidth;
    });
    network.run(20 * c.roundTrip + 1'000 * ms);

    EXPECT_LT(outcome.completion, bound) << "the batch did not complete";
    std::vector<std::uint32_t> input;
    std::vector<std::uint32_t> clipboard;
    for (const auto& message : network.responder.sink->messages) {
        if (const auto* event = std::get_if<protocol::InputEvent>(&message)) {
            input.push_back(std::get<protocol::KeyEvent>(*event).sequence.rawValue);
        } else if (const auto* chunk = std::get_if<protocol::ClipboardChunk>(&message)) {
            EXPECT_EQ(chunk->data.size(), static_cast<std::size_t>(500 + (chunk->index * 733) % 3500));
            clipboard.push_back(chunk->index);
        } else {
            ADD_FAILURE() << "an unexpected message arrived";
        }
    }
    std::vector<std::uint32_t> expectedInput(inputMessages + 750);
    std::vector<std::uint32_t> expectedClipboard(clipboardChunks);
    for (std::uint32_t i = 0; i < expectedInput.size(); ++i) {
        expectedInput[i] = i;
    }
    for (std::uint32_t i = 0; i < expectedClipboard.size(); ++i) {
        expectedClipboard[i] = i;
    }
    EXPECT_EQ(input, expectedInput);
    EXPECT_EQ(clipboard, expectedClipboard);
    EXPECT_TRUE(network.initiator.core->life().is<SessionCore::Life::Established>());
    return outcome;
}

struct VideoOutcome {
    int delivered = 0;
    int lost = 0;
};

// The responder (the host) sends two seconds of 60 frames per second, 2 to 20 KB each; the initiator
// must get each frame intact, in order, at most once, and never both delivered and lost.
VideoOutcome runVideo(const LinkCase& c, bool parity) {
    SimulatedNetwork network(optionsOf(c));
    network.start();
    auto& responder = network.responder;
    if (!parity) {
        network.onQueue(responder, [&] { responder.core->setFECRatio(0); });
    }
    std::mt19937_64 random(7);
    std::vector<Bytes> sent;
    for (int i = 0; i < videoFrames; ++i) {
        const auto number = static_cast<std::uint32_t>(i);
        const std::size_t size = 2'000 + random() % 18'000;
        Bytes serialized = test::serializedVideoFrameOfSize(0, number, size, i == 0, network.now());
        sent.push_back(serialized);
        protocol::VideoFrameMetadata metadata;
        metadata.streamID = protocol::StreamID{0};
        metadata.frameNumber = protocol::FrameNumber{number};
        if (i == 0) {
            metadata.flags = protocol::VideoFrameFlags::keyframe;
        }
        network.onQueue(responder, [&] { responder.core->enqueueVideoFrame(std::move(serialized), metadata); });
        network.run(frameInterval);
    }
    network.run(2'000 * ms);

    VideoOutcome outcome;
    std::vector<std::uint32_t> order;
    const auto& sink = *network.initiator.sink;
    for (const auto& frame : sink.frames) {
        const std::uint32_t number = frame.frame.metadata.frameNumber.rawValue;
        if (number >= sent.size()) {
            ADD_FAILURE() << "frame " << number << " was never sent";
            continue;
        }
        EXPECT_EQ(test::serializeVideoFrame(frame.frame), sent[number]) << "frame " << number << " altered";
        order.push_back(number);
        ++outcome.delivered;
    }
    for (std::size_t i = 1; i < order.size(); ++i) {
        EXPECT_GT(order[i], order[i - 1]) << "frames out of order or repeated";
    }
    for (const auto& lost : sink.lost) {
        EXPECT_EQ(std::count(order.begin(), order.end(), lost.frameNumber.rawValue), 0)
            << "frame " << lost.frameNumber.rawValue << " both delivered and lost";
        ++outcome.lost;
    }
    EXPECT_LE(outcome.delivered + outcome.lost, videoFrames);
    return outcome;
}

const LinkCase matrix[] = {
    {"clean 1 ms", 1 * ms},
    {"clean 20 ms", 20 * ms},
    {"clean 100 ms", 100 * ms},
    {"5 % loss 1 ms", 1 * ms, 0.05},
    {"5 % loss 20 ms", 20 * ms, 0.05},
    {"5 % loss 100 ms", 100 * ms, 0.05},
    {"20 % loss 1 ms", 1 * ms, 0.20},
    {"20 % loss 20 ms", 20 * ms, 0.20},
    {"20 % loss 100 ms", 100 * ms, 0.20},
    {"bursts of 8 at 20 ms", 20 * ms, 0, 0.01, 8},
    {"10 % reordered at 20 ms", 20 * ms, 0, 0, 1, 0.10},
    {"10 % duplicated at 20 ms", 20 * ms, 0, 0, 1, 0, 0.10},
    {"2 % loss, reordered, duplicated at 100 ms", 100 * ms, 0.02, 0.002, 4, 0.05, 0.05},
};

TEST(SessionTransferMatrix, ReliableBatchesCompleteExactlyOnceAndTheEstimatesFollowTheLink) {
    std::vector<ReliableOutcome> outcomes;
    std::printf("%-42s %12s %10s %10s %12s\n", "link", "completion", "loss est.", "srtt", "bandwidth");
    for (const LinkCase& c : matrix) {
        SCOPED_TRACE(c.name);
        const ReliableOutcome outcome = runReliable(c);
        outcomes.push_back(outcome);
        std::printf("%-42s %9.1f ms %9.1f %% %7.1f ms %7.1f Mb/s\n", c.name, outcome.completion / 1000.0,
                    outcome.reportedLoss * 100, outcome.smoothedRTT / 1000.0, outcome.estimatedBandwidth / 1e6);

        // The round-trip estimate never falls below the link's round trip and stays within the
        // acknowledgement delay and the reordering hold-back of it.
        const LinkProfile profile = profileOf(c);
        EXPECT_GE(outcome.smoothedRTT, c.roundTrip);
        EXPECT_LE(outcome.smoothedRTT, c.roundTrip + 2 * profile.reorderDelay + 30 * ms);
        EXPECT_GE(outcome.reportedLoss, 0.0);
        EXPECT_LE(outcome.reportedLoss, 1.0);
        const auto& bandwidth = TransportConfiguration{}.bandwidth;
        EXPECT_LE(outcome.estimatedBandwidth, bandwidth.maxEstimate);
        EXPECT_GT(outcome.estimatedBandwidth, 0u);
    }
    // Direction: more loss means a higher loss estimate and no higher bandwidth estimate; a longer
    // round trip a longer smoothed one.
    for (std::size_t rtt = 0; rtt < 3; ++rtt) {
        const ReliableOutcome& clean = outcomes[rtt];
        const ReliableOutcome& some = outcomes[3 + rtt];
        const ReliableOutcome& heavy = outcomes[6 + rtt];
        EXPECT_EQ(clean.reportedLoss, 0.0);
        EXPECT_GT(some.reportedLoss, clean.reportedLoss);
        EXPECT_GT(heavy.reportedLoss, some.reportedLoss);
        EXPECT_LE(heavy.estimatedBandwidth, clean.estimatedBandwidth);
        EXPECT_GE(heavy.completion, clean.completion);
    }
    for (std::size_t loss = 0; loss < 3; ++loss) {
        EXPECT_LT(outcomes[3 * loss].smoothedRTT, outcomes[3 * loss + 1].smoothedRTT);
        EXPECT_LT(outcomes[3 * loss + 1].smoothedRTT, outcomes[3 * loss + 2].smoothedRTT);
    }
}

TEST(SessionTransferMatrix, VideoFramesArriveIntactInOrderOrAreReportedLostWithAndWithoutParity) {
    const LinkCase videoCases[] = {matrix[1], matrix[4], matrix[5], matrix[7], matrix[9], matrix[12]};
    std::printf("%-42s %16s %16s\n", "link", "parity on", "parity off");
    for (const LinkCase& c : videoCases) {
        SCOPED_TRACE(c.name);
        const VideoOutcome on = runVideo(c, true);
        const VideoOutcome off = runVideo(c, false);
        std::printf("%-42s %9.1f %% (%2d lost) %9.1f %% (%2d lost)\n", c.name, 100.0 * on.delivered / videoFrames,
                    on.lost, 100.0 * off.delivered / videoFrames, off.lost);
        if (c.lossRate == 0 && c.burstRate == 0) {
            EXPECT_EQ(on.delivered, videoFrames);
            EXPECT_EQ(off.delivered, videoFrames);
        }
    }
}

} // namespace
} // namespace druvel::transport
