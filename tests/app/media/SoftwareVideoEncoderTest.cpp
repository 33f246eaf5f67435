#include "app/media/SoftwareVideoEncoder.h"
#include "app/media/VideoEncoderError.h"
#include "tests/support/FakeMonotonicClock.h"
#include "tests/support/ScriptedEncoderBackend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace druvel::media {
namespace {

using hostcore::CapturedFrame;
using hostcore::EncodeOptions;
using hostcore::EncoderConfiguration;
using protocol::ChromaFormat;
using protocol::ConfigurationID;
using protocol::PixelSize;
using protocol::StreamID;
using protocol::VideoCodec;
using protocol::VideoFrameFlags;
using testsupport::ScriptedEncoderBackend;

struct RecordingHandler final : hostcore::EncodedFrameHandler {
    std::vector<protocol::EncodedVideoFrame> frames;
    std::vector<std::string> failures;
    void didEncodeFrame(hostcore::VideoEncoding&, const protocol::EncodedVideoFrame& frame) override {
        frames.push_back(frame);
    }
    void didFailEncoding(hostcore::VideoEncoding&, std::exception_ptr error) override {
        try {
            std::rethrow_exception(error);
        } catch (const VideoEncoderError& e) {
            failures.push_back(e.description());
        }
    }
};

EncoderConfiguration config(VideoCodec codec = VideoCodec::hevc, PixelSize size = {64, 32},
                            std::uint16_t frameRate = 60) {
    EncoderConfiguration c;
    c.codec = codec;
    c.size = size;
    c.frameRate = frameRate;
    c.targetBitrate = 2'000'000;
    return c;
}

EncodeOptions forcedOptions() {
    EncodeOptions o;
    o.forceKeyframe = true;
    return o;
}

class EncoderTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedEncoderBackend> backend = std::make_shared<ScriptedEncoderBackend>();
    std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
    std::vector<std::string> logLines;
    std::shared_ptr<SoftwareVideoEncoder> encoder = make();
    std::shared_ptr<hostcore::FramePool> pool = hostcore::FramePool::make({64, 32}, 8);

    std::shared_ptr<SoftwareVideoEncoder> make(std::optional<EncoderTuning> fixed = std::nullopt) {
        return SoftwareVideoEncoder::make(
            backend, fixed, [this](LogLevel, const std::string& line) { logLines.push_back(line); });
    }

    void configure(EncoderConfiguration c = config(), std::uint8_t stream = 1, std::uint16_t cfg = 1) {
        encoder->configure(c, StreamID{stream}, ConfigurationID{cfg}, handler);
    }

    void encode(std::uint64_t captureTime = 1000, EncodeOptions options = {}) {
        CapturedFrame frame;
        frame.pixelBuffer = pool->acquire();
        frame.captureTime = protocol::HostTimestamp{captureTime};
        frame.sourceRect = {{10, 20}, {300, 200}};
        encoder->encode(frame, options);
    }

    std::vector<bool> forced() const {
        std::vector<bool> out;
        for (const auto& e : backend->encodes) {
            out.push_back(e.request.forceKeyframe);
        }
        return out;
    }
};

TEST_F(EncoderTest, ConfigureRejectsChromaAndSizesAndKeepsTheOldSession) {
    configure();
    struct Case {
        EncoderConfiguration configuration;
        std::string text;
    };
    auto yuv444 = config();
    yuv444.chroma = ChromaFormat::yuv444;
    const std::vector<Case> cases = {
        {yuv444, "chroma yuv444 is not supported by the encoder"},
        {config(VideoCodec::hevc, {15, 16}), "invalid encode size 15x16"},
        {config(VideoCodec::hevc, {16, 15}), "invalid encode size 16x15"},
        {config(VideoCodec::hevc, {17, 16}), "invalid encode size 17x16"},
        {config(VideoCodec::hevc, {16, 14}), "invalid encode size 16x14"},
    };
    for (const auto& c : cases) {
        try {
            configure(c.configuration, 1, 9);
            ADD_FAILURE() << c.text;
        } catch (const VideoEncoderError& e) {
            EXPECT_EQ(e.description(), c.text);
        }
    }
    EXPECT_EQ(backend->opens.size(), 1u);
    encode();
    ASSERT_EQ(handler->frames.size(), 1u);
    EXPECT_EQ(handler->frames[0].metadata.configurationID, ConfigurationID{1});

    EXPECT_NO_THROW(configure(config(VideoCodec::h264, {16, 16})));
    EXPECT_EQ(backend->opens.size(), 2u);
}

TEST_F(EncoderTest, LowLatencyFailureFallsBackToTheOrdinaryRateControlAtTwiceTheFrameRate) {
    struct Case {
        std::uint16_t frameRate;
        std::int64_t expected;
    };
    for (const auto c : {Case{60, 120}, Case{0, 2}, Case{30, 60}}) {
        backend->opens.clear();
        logLines.clear();
        backend->openFailures = {-12902};
        configure(config(VideoCodec::hevc, {64, 32}, c.frameRate));
        ASSERT_EQ(backend->opens.size(), 2u);
        EXPECT_EQ(backend->opens[0].tuning, EncoderTuning{});
        EXPECT_EQ(backend->opens[1].tuning, (EncoderTuning{EncoderTuning::Fast{c.expected}, std::nullopt}));
        ASSERT_GE(logLines.size(), 2u);
        EXPECT_EQ(logLines[0], "low-latency RC unavailable (VTCompressionSessionCreate failed (-12902)); using default RC");
        EXPECT_EQ(logLines[1], "encoder configured hevc 64x32 2000000 bps ltr=0 tuning=fast(expectedFrameRate: " +
                                   std::to_string(c.expected) + ") cfg=1");
    }
}

TEST_F(EncoderTest, CreationFailuresThatCannotFallBackLeaveTheEncoderAsItWas) {
    configure(config(), 1, 1);
    // Both attempts fail.
    backend->openFailures = {-1, -2};
    try {
        configure(config(), 1, 2);
        ADD_FAILURE();
    } catch (const VideoEncoderError& e) {
        EXPECT_EQ(e, VideoEncoderError::sessionCreationFailed(-2));
    }
    // A fixed tuning is never replaced.
    auto fixed = make(EncoderTuning{EncoderTuning::Fast{30}, 2.0});
    backend->opens.clear();
    backend->openFailures = {-5};
    EXPECT_THROW(fixed->configure(config(), StreamID{1}, ConfigurationID{3}, handler), VideoEncoderError);
    EXPECT_EQ(backend->opens.size(), 1u);

    encode(1000);
    encode(2000);
    ASSERT_EQ(handler->frames.size(), 2u);
    EXPECT_EQ(handler->frames[1].metadata.configurationID, ConfigurationID{1});
    EXPECT_EQ(forced(), (std::vector<bool>{true, false}));
    EXPECT_EQ(encoder->statistics().sessionsCreated, 1u);
}

TEST_F(EncoderTest, KeyframesAreForcedAfterConfigureOnRequestAndAfterAFailedForcedKeyframe) {
    configure();
    encode(1);                            // forced: first after configure
    encode(2);                            // not forced
    encode(3, forcedOptions());       // forced by the caller
    backend->encodeStatuses = {0, -7};
    encode(4);                            // not forced, delivered
    encode(5, forcedOptions());       // forced, refused: re-armed
    encode(6);                            // forced again
    backend->outputFor = [](const media::EncoderFrameRequest& r, VideoCodec codec) {
        auto out = ScriptedEncoderBackend::defaultOutput(r, codec);
        out.dropped = r.forceKeyframe;
        return out;
    };
    encode(7, forcedOptions());       // forced, dropped by the session: re-armed
    backend->outputFor = [](const media::EncoderFrameRequest& r, VideoCodec codec) {
        auto out = ScriptedEncoderBackend::defaultOutput(r, codec);
        out.status = r.forceKeyframe ? -9 : 0;
        return out;
    };
    encode(8);                            // forced, output failed: re-armed
    backend->outputFor = nullptr;
    encode(9);                            // forced
    encode(10);
    configure();
    encode(11);                           // forced after the new configure

    EXPECT_EQ(forced(), (std::vector<bool>{true, false, true, false, true, true, true, true, true, false, true}));
    EXPECT_EQ(handler->failures, (std::vector<std::string>{"encode failed (-7)", "encode failed (-9)"}));
    const auto stats = encoder->statistics();
    EXPECT_EQ(stats.submitted, 11u);
    EXPECT_EQ(stats.dropped, 3u);
    EXPECT_EQ(stats.encoded, 8u);
    EXPECT_EQ(stats.keyframes, 5u);
}

TEST_F(EncoderTest, TargetBitrateIsAppliedWithTheNextFrameAtLeastTheMinimumAndForgottenByConfigure) {
    encoder->setTargetBitrate(3'000'000); // before any session: forgotten by configure
    configure();
    encode(1);
    encoder->setTargetBitrate(50'000);
    encode(2);
    encode(3);
    encoder->setTargetBitrate(4'000'000);
    configure();
    encode(4);
    ASSERT_EQ(backend->bitrates.size(), 1u);
    EXPECT_EQ(backend->bitrates[0].bitsPerSecond, 100'000u);
    EXPECT_EQ(backend->bitrates[0].session, 0);
    EXPECT_EQ(encoder->statistics().bitrateChanges, 1u);
}

TEST_F(EncoderTest, PresentationTimesNeverGoBackwardsAcrossSessions) {
    configure();
    encode(5'000);
    encode(5'000);
    encode(4'000);
    configure();
    encode(100);
    encode(9'000);
    std::vector<std::int64_t> pts;
    for (const auto& e : backend->encodes) {
        pts.push_back(e.request.presentationTime);
    }
    EXPECT_EQ(pts, (std::vector<std::int64_t>{5'000, 5'001, 5'002, 5'003, 9'000}));
    // The delivered frames keep their capture times.
    EXPECT_EQ(handler->frames[1].metadata.captureTime.rawValue, 5'000u);
}

TEST_F(EncoderTest, KeyframeParameterSetsAreTakenOutOfThePayloadAndSortedBesideIt) {
    using B = ScriptedEncoderBackend;
    struct Case {
        VideoCodec codec;
        std::vector<Bytes> payloadUnits;
        std::vector<Bytes> described;
        std::vector<Bytes> expectedPayloadUnits;
        std::vector<Bytes> expectedSets;
    };
    const std::vector<Case> cases = {
        // [VPS, SPS, PPS, IDR] -> [IDR], sets beside it
        {VideoCodec::hevc, {B::hevcUnit(32), B::hevcUnit(33), B::hevcUnit(34), B::hevcUnit(19)},
         {B::hevcUnit(32), B::hevcUnit(33), B::hevcUnit(34)}, {B::hevcUnit(19)},
         {B::hevcUnit(32), B::hevcUnit(33), B::hevcUnit(34)}},
        // the description out of order with an SEI: sorted by type, the SEI left out
        {VideoCodec::hevc, {B::hevcUnit(39), B::hevcUnit(19)},
         {B::hevcUnit(34), B::hevcUnit(39), B::hevcUnit(32), B::hevcUnit(33, 1), B::hevcUnit(33, 2)},
         {B::hevcUnit(39), B::hevcUnit(19)},
         {B::hevcUnit(32), B::hevcUnit(33, 1), B::hevcUnit(33, 2), B::hevcUnit(34)}},
        {VideoCodec::h264, {B::h264Unit(6), B::h264Unit(7), B::h264Unit(8), B::h264Unit(5)},
         {B::h264Unit(8), B::h264Unit(7)}, {B::h264Unit(6), B::h264Unit(5)}, {B::h264Unit(7), B::h264Unit(8)}},
    };
    for (const auto& c : cases) {
        handler->frames.clear();
        configure(config(c.codec));
        backend->outputFor = [&c](const media::EncoderFrameRequest&, VideoCodec) {
            media::EncoderOutput out;
            out.keyframe = true;
            out.payload = B::lengthPrefixed(c.payloadUnits);
            out.parameterSets = c.described;
            return out;
        };
        encode();
        ASSERT_EQ(handler->frames.size(), 1u);
        const auto& frame = handler->frames[0];
        EXPECT_EQ(frame.payload, B::lengthPrefixed(c.expectedPayloadUnits));
        EXPECT_EQ(frame.metadata.parameterSets, c.expectedSets);
        EXPECT_EQ(frame.metadata.flags, VideoFrameFlags::keyframe);
    }
}

TEST_F(EncoderTest, PayloadsThatDoNotSplitAreDeliveredUnchanged) {
    using B = ScriptedEncoderBackend;
    const Bytes sps = B::h264Unit(7);
    const std::vector<Bytes> payloads = {
        {0, 0, 0, 9, sps[0], 1, 2},           // length past the end
        {0, 0, 0, 0, sps[0], 1, 2},           // zero length
        {0, 0, 0, 3, sps[0], 1, 2, 0, 0},     // fewer than 4 bytes left for a length
        {},                                   // empty: no units
    };
    configure(config(VideoCodec::h264));
    for (const auto& payload : payloads) {
        handler->frames.clear();
        backend->outputFor = [&payload](const media::EncoderFrameRequest&, VideoCodec) {
            media::EncoderOutput out;
            out.payload = payload;
            return out;
        };
        encode();
        ASSERT_EQ(handler->frames.size(), 1u);
        EXPECT_EQ(handler->frames[0].payload, payload);
        EXPECT_TRUE(handler->frames[0].metadata.parameterSets.empty());
    }
}

TEST_F(EncoderTest, KeyframeWithoutUsableParameterSetsFailsAndReArmsTheForce) {
    using B = ScriptedEncoderBackend;
    struct Case {
        VideoCodec codec;
        std::optional<std::vector<Bytes>> described;
        int lengthSize;
    };
    const std::vector<Case> cases = {
        {VideoCodec::hevc, std::vector<Bytes>{B::hevcUnit(33), B::hevcUnit(34)}, 4}, // no VPS
        {VideoCodec::h264, std::vector<Bytes>{B::h264Unit(7)}, 4},                   // no PPS
        {VideoCodec::h264, std::nullopt, 4},                                         // unreadable
        {VideoCodec::h264, std::vector<Bytes>{B::h264Unit(7), Bytes{}, B::h264Unit(8)}, 4}, // an empty set
        {VideoCodec::h264, std::vector<Bytes>{B::h264Unit(7), B::h264Unit(8)}, 2},   // 2-byte lengths
    };
    for (const auto& c : cases) {
        handler->frames.clear();
        handler->failures.clear();
        backend->encodes.clear();
        configure(config(c.codec));
        backend->outputFor = [&c](const media::EncoderFrameRequest& r, VideoCodec codec) {
            auto out = ScriptedEncoderBackend::defaultOutput(r, codec);
            if (r.forceKeyframe && r.presentationTime < 2'000'000) {
                out.parameterSets = c.described;
                out.nalLengthSize = c.lengthSize;
            }
            return out;
        };
        const auto before = encoder->statistics();
        encode(1'000'000 + backend->encodes.size());
        EXPECT_EQ(handler->failures, std::vector<std::string>{"keyframe without parameter sets"});
        EXPECT_TRUE(handler->frames.empty());
        EXPECT_EQ(encoder->statistics().encoded, before.encoded);
        EXPECT_EQ(encoder->statistics().dropped, before.dropped);
        encode(3'000'000);
        ASSERT_EQ(handler->frames.size(), 1u);
        EXPECT_TRUE(backend->encodes.back().request.forceKeyframe);
        EXPECT_EQ(handler->frames[0].metadata.frameNumber.rawValue, 0u);
        backend->outputFor = nullptr;
        encoder->invalidate();
        encoder = make();
    }
}

TEST_F(EncoderTest, FramesAreNumberedPerStreamAcrossConfigures) {
    configure(config(), 1, 1);
    encode(1);
    encode(2);
    configure(config(), 1, 2); // same stream: the count goes on
    encode(3);
    configure(config(), 2, 3); // another stream: from 0
    encode(4);
    encode(5);
    configure(config(), 1, 4); // back to stream 1: a different stream than the last, from 0
    encode(6);
    std::vector<std::string> seen;
    for (const auto& f : handler->frames) {
        seen.push_back(std::to_string(f.metadata.streamID.rawValue) + ":" +
                       std::to_string(f.metadata.frameNumber.rawValue) + "/" +
                       std::to_string(f.metadata.configurationID.rawValue));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1:0/1", "1:1/1", "1:2/2", "2:0/3", "2:1/3", "1:0/4"}));
}

TEST_F(EncoderTest, OutputOfAReplacedOrInvalidatedSessionIsDiscarded) {
    backend->holdOutput = true;
    configure(config(), 1, 1);
    encode(1);
    configure(config(), 1, 2);
    backend->release(); // belongs to the replaced session
    encode(2);
    encoder->invalidate();
    backend->release(); // belongs to the invalidated session
    encode(3);          // no session: nothing at all
    EXPECT_TRUE(handler->frames.empty());
    EXPECT_TRUE(handler->failures.empty());
    EXPECT_EQ(backend->encodes.size(), 2u);
    const auto stats = encoder->statistics();
    EXPECT_EQ(stats.encoded, 0u);
    EXPECT_EQ(stats.submitted, 2u);
    EXPECT_EQ(backend->invalidated, (std::vector<int>{0, 1}));

    configure(config(), 1, 3);
    encode(4);
    backend->release();
    ASSERT_EQ(handler->frames.size(), 1u);
    EXPECT_EQ(handler->frames[0].metadata.frameNumber.rawValue, 0u);
}

TEST_F(EncoderTest, LongTermReferenceOptionsOnlyForSessionsThatAcceptThemAndNeverOverAKeyframe) {
    EncodeOptions recover;
    recover.recoverFromLTR = true;
    recover.acknowledgedLTRTokens = {7, 3};

    auto ltr = config();
    ltr.enableLongTermReferences = true;
    configure(ltr); // the backend declines
    EXPECT_NE(std::find(logLines.begin(), logLines.end(), "EnableLTR rejected; recovery falls back to IDR"),
              logLines.end());
    encode(1);
    encode(2, recover);
    EXPECT_TRUE(backend->encodes.back().request.acknowledgedLTRTokens.empty());
    EXPECT_FALSE(backend->encodes.back().request.forceLTRRefresh);

    backend->acceptLTR = true;
    configure(ltr);
    backend->outputFor = [](const media::EncoderFrameRequest& r, VideoCodec codec) {
        auto out = ScriptedEncoderBackend::defaultOutput(r, codec);
        out.ltrToken = 42;
        return out;
    };
    encode(3, recover); // forced keyframe after configure wins over the refresh
    EXPECT_FALSE(backend->encodes.back().request.forceLTRRefresh);
    EXPECT_EQ(backend->encodes.back().request.acknowledgedLTRTokens, (std::vector<std::uint32_t>{7, 3}));
    EncodeOptions refine = recover;
    refine.isRefinement = true;
    encode(4, refine);
    EXPECT_TRUE(backend->encodes.back().request.forceLTRRefresh);
    ASSERT_EQ(handler->frames.size(), 4u);
    EXPECT_EQ(handler->frames[2].metadata.flags, VideoFrameFlags::keyframe | VideoFrameFlags::ltrFrame);
    EXPECT_EQ(handler->frames[3].metadata.flags,
              VideoFrameFlags::ltrFrame | VideoFrameFlags::refinement | VideoFrameFlags::ltrRefresh);
    EXPECT_EQ(handler->frames[3].metadata.ltrToken, 42u);
}

TEST_F(EncoderTest, DeliveredFramesCarryTheCaptureMetadataAndTheEncodeTime) {
    auto clock = std::make_shared<testsupport::FakeMonotonicClock>(777);
    encoder = SoftwareVideoEncoder::make(backend, std::nullopt, [](LogLevel, const std::string&) {}, clock);
    configure(config(VideoCodec::h264), 3, 5);
    encode(500);
    ASSERT_EQ(handler->frames.size(), 1u);
    const auto& m = handler->frames[0].metadata;
    EXPECT_EQ(m.streamID, StreamID{3});
    EXPECT_EQ(m.configurationID, ConfigurationID{5});
    EXPECT_EQ(m.captureTime.rawValue, 500u);
    EXPECT_EQ(m.encodeCompleteTime.rawValue, 777u);
    EXPECT_EQ(m.sourceRect, (protocol::DisplayRect{{10, 20}, {300, 200}}));
    EXPECT_EQ(handler->frames[0].payload, ScriptedEncoderBackend::lengthPrefixed({ScriptedEncoderBackend::h264Unit(5)}));
    EXPECT_EQ(encoder->statistics().bytes, handler->frames[0].payload.size());
}

} // namespace
} // namespace druvel::media
