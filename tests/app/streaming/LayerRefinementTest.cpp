#include "tests/app/streaming/LayerTestSupport.h"

namespace druvel::streaming {
namespace {

using layertest::display;
using layertest::keyframe;
using layertest::plain;
using layertest::plan;
using layertest::refinement;
using protocol::FrameNumber;
using protocol::KeyframeReason;
using protocol::StreamID;

constexpr std::uint64_t interval60 = 16'666;

class LayerRefinementTest : public layertest::LayerFixture {
protected:
    void request(KeyframeReason reason = KeyframeReason::decoderError,
                 std::optional<std::uint32_t> lastDecoded = std::nullopt, std::uint8_t stream = 0) {
        protocol::KeyframeRequest r;
        r.streamID = StreamID{stream};
        r.reason = reason;
        if (lastDecoded) {
            r.lastDecodedFrame = FrameNumber{*lastDecoded};
        }
        layer->requestKeyframe(r);
        executor.runUntilIdle();
    }

    void acknowledge(std::uint32_t frame, std::uint32_t token) {
        protocol::LTRAcknowledgement a;
        a.streamID = StreamID{0};
        a.frameNumber = FrameNumber{frame};
        a.token = token;
        layer->acknowledgeLTR(a);
        executor.runUntilIdle();
    }
};

TEST_F(LayerRefinementTest, AStillScreenIsRefinedFourTimesAtABoostedRateThenTheTargetReturns) {
    layer->start(display(), plan(), sink);  // target 20,000,000, maximum 30,000,000
    frame();
    executor.advance(99'999);
    EXPECT_EQ(options(), std::vector<hostcore::EncodeOptions>{plain()});
    executor.advance(1);
    EXPECT_EQ(options().size(), 2u);
    EXPECT_EQ(encoder->bitrates(), std::vector<std::uint32_t>{60'000'000}) << "4 × target, limited to 2 × maximum";
    for (int step = 2; step <= 4; ++step) {
        executor.advance(interval60 - 1);
        EXPECT_EQ(options().size(), static_cast<std::size_t>(step));
        executor.advance(1);
        EXPECT_EQ(options().size(), static_cast<std::size_t>(step + 1));
    }
    EXPECT_EQ(options(), (std::vector<hostcore::EncodeOptions>{plain(), refinement(), refinement(), refinement(),
                                                               refinement()}));
    EXPECT_EQ(encoder->bitrates(), (std::vector<std::uint32_t>{60'000'000, 20'000'000}));
    executor.advance(10'000'000);
    EXPECT_EQ(options().size(), 5u) << "a series per idle period";

    const auto stats = layer->statistics();
    EXPECT_EQ(stats.refinementFrames, 4u);
    const auto frames = sink->frames();
    ASSERT_EQ(frames.size(), 5u);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        EXPECT_TRUE(frames[i].metadata.flags.contains(protocol::VideoFrameFlags::refinement));
    }
}

TEST_F(LayerRefinementTest, ANewFrameEndsTheSeriesAndRestoresTheTarget) {
    layer->start(display(), plan(), sink);
    frame();
    executor.advance(100'000);  // step 0, boosted
    frame();
    EXPECT_EQ(encoder->bitrates(), (std::vector<std::uint32_t>{60'000'000, 20'000'000}));
    EXPECT_EQ(lastOptions(), plain());
    executor.advance(99'999);
    EXPECT_EQ(options().size(), 3u) << "the old series does not go on";
    executor.advance(1);
    EXPECT_EQ(options().size(), 4u) << "a new series 100 ms after the new frame";
}

TEST_F(LayerRefinementTest, NoRefinementWithCountZeroAndNoBoostAtOneOrLess) {
    settings.refinementCount = 0;
    makeLayer();
    layer->start(display(), plan(), sink);
    frame();
    executor.advance(1'000'000);
    EXPECT_EQ(options().size(), 1u);

    layer->stop();
    settings.refinementCount = 2;
    settings.refinementBitrateBoost = 1.0;
    makeLayer();
    layer->start(display(), plan(), sink);
    frame();
    executor.advance(1'000'000);
    EXPECT_EQ(options().size(), 3u);
    EXPECT_TRUE(encoder->bitrates().empty());
}

TEST_F(LayerRefinementTest, AReportDuringTheBoostUpdatesTheTargetButNotTheEncoderUntilTheSeriesEnds) {
    layer->start(display(), plan(), sink);
    frame();
    executor.advance(100'000);
    protocol::ReceiverReport report;
    report.intervalMicroseconds = 100'000;
    report.receivedBytes = 50'000;
    report.delayGradient = 6000;
    hostcore::TransportFeedback feedback;
    feedback.estimatedBandwidth = 4'000'000;
    layer->handleReceiverReport(report, feedback);
    executor.runUntilIdle();
    EXPECT_EQ(layer->targetBitrate(), 3'600'000u);
    EXPECT_EQ(encoder->bitrates(), std::vector<std::uint32_t>{60'000'000});
    executor.advance(3 * interval60);
    // Restored to the target read at the start of the last step.
    EXPECT_EQ(encoder->bitrates(), (std::vector<std::uint32_t>{60'000'000, 3'600'000}));
}

TEST_F(LayerRefinementTest, KeyframeRequestsAreCoalescedWithin100MsAndWhilePending) {
    layer->start(display(), plan(), sink);
    request();  // no frame yet: pending for the first encode
    executor.advance(200'000);
    request();  // still pending: coalesced
    auto stats = layer->statistics();
    EXPECT_EQ(stats.keyframeRequests, 2u);
    EXPECT_EQ(stats.coalescedKeyframeRequests, 1u);
    frame();
    EXPECT_EQ(lastOptions(), keyframe());

    executor.advance(50'000);
    request();  // at once (a frame interval has passed)
    EXPECT_EQ(lastOptions(), keyframe());
    executor.advance(50'000);
    request();  // 50 ms after the accepted one: coalesced, though already served
    EXPECT_EQ(layer->statistics().coalescedKeyframeRequests, 2u);
    executor.advance(50'000);
    const auto before = options().size();
    request();  // 100 ms after: accepted
    EXPECT_EQ(options().size(), before + 1);
    EXPECT_EQ(lastOptions(), keyframe());

    request(KeyframeReason::decoderError, std::nullopt, 1);  // another stream: not even counted
    EXPECT_EQ(layer->statistics().keyframeRequests, 5u);
}

TEST_F(LayerRefinementTest, ARequestSoonAfterAFrameWaitsForTheNextSlot) {
    layer->start(display(), plan(), sink);
    frame();
    executor.advance(5'000);
    request();
    EXPECT_EQ(options().size(), 1u);
    executor.advance(13'665);
    EXPECT_EQ(options().size(), 1u);
    executor.advance(1);  // 16,666 after the frame + 2 ms
    EXPECT_EQ(options(), (std::vector<hostcore::EncodeOptions>{plain(), keyframe()}));
}

TEST_F(LayerRefinementTest, ANewFrameBeforeTheSlotCarriesTheKeyframe) {
    layer->start(display(), plan(), sink);
    frame();
    executor.advance(5'000);
    request();
    executor.advance(5'000);
    frame();
    EXPECT_EQ(options(), (std::vector<hostcore::EncodeOptions>{plain(), keyframe()}));
    executor.advance(20'000);
    EXPECT_EQ(options().size(), 2u) << "the deferred encode does nothing";
}

struct RecoveryCase {
    const char* name;
    std::vector<std::uint32_t> acknowledged;     // frame numbers, token = frame + 1000
    std::optional<std::uint32_t> keyframeBefore; // a keyframe forwarded after the acknowledgements
    KeyframeReason reason;
    std::optional<std::uint32_t> lastDecoded;
    bool recovers;
};

class LayerRecoveryTest : public LayerRefinementTest, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(LayerRecoveryTest, DecidesBetweenRecoveryAndKeyframe) {
    const auto& c = GetParam();
    layer->start(display(), plan({1280, 720}, true), sink);
    frame();
    for (auto f : c.acknowledged) {
        acknowledge(f, f + 1000);
    }
    if (c.keyframeBefore) {
        protocol::EncodedVideoFrame key;
        key.metadata.frameNumber = FrameNumber{*c.keyframeBefore};
        key.metadata.configurationID = protocol::ConfigurationID{1};
        key.metadata.flags = protocol::VideoFrameFlags::keyframe;
        encoder->emit(key);
    }
    executor.advance(20'000);
    request(c.reason, c.lastDecoded);
    const auto last = lastOptions();
    EXPECT_EQ(last.recoverFromLTR, c.recovers);
    EXPECT_EQ(last.forceKeyframe, !c.recovers);
    std::vector<std::uint32_t> tokens;
    for (auto f : c.acknowledged) {
        tokens.push_back(f + 1000);
    }
    const auto all = options();
    std::vector<std::uint32_t> sent;
    for (const auto& o : all) {
        sent.insert(sent.end(), o.acknowledgedLTRTokens.begin(), o.acknowledgedLTRTokens.end());
    }
    EXPECT_EQ(sent, tokens) << "each acknowledged token reaches the encoder once";
}

INSTANTIATE_TEST_SUITE_P(
    Table, LayerRecoveryTest,
    ::testing::Values(RecoveryCase{"earlierAcknowledged", {90, 110}, std::nullopt, KeyframeReason::unrecoverableLoss, 100, true},
                      RecoveryCase{"onlyLaterAcknowledged", {110}, std::nullopt, KeyframeReason::unrecoverableLoss, 100, false},
                      RecoveryCase{"equalToLastDecoded", {100}, std::nullopt, KeyframeReason::unrecoverableLoss, 100, true},
                      RecoveryCase{"decoderError", {90, 110}, std::nullopt, KeyframeReason::decoderError, 100, false},
                      RecoveryCase{"decoderReset", {90}, std::nullopt, KeyframeReason::decoderReset, 100, false},
                      RecoveryCase{"noLastDecoded", {90}, std::nullopt, KeyframeReason::unrecoverableLoss, std::nullopt, false},
                      RecoveryCase{"prunedByKeyframe", {90}, 95u, KeyframeReason::unrecoverableLoss, 100, false},
                      RecoveryCase{"keptAfterKeyframe", {90, 97}, 95u, KeyframeReason::unrecoverableLoss, 100, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LayerRefinementTest, TheSeventeenthAcknowledgementEvictsTheOldestAndRepeatsAreIgnored) {
    layer->start(display(), plan({1280, 720}, true), sink);
    frame();
    for (std::uint32_t f = 1; f <= 17; ++f) {
        acknowledge(f, 500 + f);
    }
    acknowledge(18, 505);  // a token already kept
    executor.advance(20'000);
    request(KeyframeReason::unrecoverableLoss, 1);  // frame 1 was evicted
    EXPECT_TRUE(lastOptions().forceKeyframe);
    std::vector<std::uint32_t> expectedTokens;
    for (std::uint32_t f = 1; f <= 17; ++f) {
        expectedTokens.push_back(500 + f);
    }
    EXPECT_EQ(lastOptions().acknowledgedLTRTokens, expectedTokens);

    executor.advance(200'000);
    request(KeyframeReason::unrecoverableLoss, 2);
    EXPECT_TRUE(lastOptions().recoverFromLTR);
    EXPECT_TRUE(lastOptions().acknowledgedLTRTokens.empty());
}

TEST_F(LayerRefinementTest, AcknowledgementsAreIgnoredWithoutLongTermReferences) {
    layer->start(display(), plan(), sink);
    frame();
    acknowledge(90, 1);
    executor.advance(20'000);
    request(KeyframeReason::unrecoverableLoss, 100);
    EXPECT_EQ(lastOptions(), keyframe());
}

TEST_F(LayerRefinementTest, AnEncoderThatRejectsLongTermReferencesAnswersARecoveryWithAKeyframe) {
    makeLayer(false);
    layer->start(display(), plan({1280, 720}, true), sink);
    frame();
    acknowledge(0, 7);
    executor.advance(20'000);
    request(KeyframeReason::unrecoverableLoss, 0);
    EXPECT_TRUE(lastOptions().recoverFromLTR);
    const auto frames = sink->frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[1].metadata.flags.contains(protocol::VideoFrameFlags::keyframe));
    EXPECT_FALSE(frames[1].metadata.flags.contains(protocol::VideoFrameFlags::ltrRefresh));
    EXPECT_EQ(layer->statistics().recoveryFrames, 0u);
    EXPECT_EQ(layer->statistics().keyframes, 2u);
}

} // namespace
} // namespace druvel::streaming
