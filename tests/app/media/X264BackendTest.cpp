#include "app/media/SoftwareVideoEncoder.h"
#include "app/media/X264Backend.h"
#include "tests/app/media/TestDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <sched.h>

extern "C" {
#include <x264.h>
}

namespace druvel::media {
namespace {

TEST(X264SliceThreadsTest, TakesTheFewestThreadsThatKeepAnEncodeWithinHalfTheFrameInterval) {
    struct Case {
        int width, height, frameRate;
        unsigned cores;
        int threads;
    };
    const Case cases[] = {
        {1280, 720, 60, 8, 1},   // 3,600 macroblocks: one core keeps up
        {1920, 1080, 30, 8, 1},  // a longer interval leaves one core enough
        {1920, 1080, 60, 8, 2},  // 8,160 macroblocks at 60/s need a second slice
        {1920, 1080, 120, 8, 3}, // and more at a higher rate
        {3840, 2160, 60, 8, 5},  // 32,400 macroblocks
        {3840, 2160, 60, 2, 2},  // never more than the cores
        {7680, 4320, 60, 0, 1},  // an unknown core count counts as one
        {1920, 1080, 0, 8, 1},   // no rate: taken as one picture a second
        {0, 0, 60, 8, 1},        // no size: still a thread to encode with
    };
    for (const auto& c : cases) {
        EXPECT_EQ(x264SliceThreads(c.width, c.height, c.frameRate, c.cores), c.threads)
            << c.width << "x" << c.height << " at " << c.frameRate << "/s on " << c.cores << " cores";
    }
}

TEST(X264SliceThreadsTest, TheSessionOpensWithOneSlicePerThreadOfTheRule) {
    const auto configuration = test::encoderConfiguration(protocol::VideoCodec::h264, {1920, 1080}, 60, 8'000'000);
    x264_param_t p;
    x264Parameters(p, configuration, EncoderTuning{});
    cpu_set_t cores;
    CPU_ZERO(&cores);
    ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
    // 1080p60 wants two slices; a process held to one core gets one.
    const int expected = std::min(2, CPU_COUNT(&cores));
    EXPECT_EQ(p.i_threads, expected);
    x264_t* encoder = x264_encoder_open(&p);
    ASSERT_NE(encoder, nullptr);
    x264_param_t used;
    x264_encoder_parameters(encoder, &used);
    x264_encoder_close(encoder);
    EXPECT_EQ(used.i_threads, expected);
    if (expected > 1) { // with one thread the library leaves slice threading off
        EXPECT_EQ(used.b_sliced_threads, 1);
    }
    EXPECT_EQ(std::max(used.i_slice_count, 1), expected);
}


TEST(X264AnalysisTest, TheQuickAnalysisOnlyWhereThePresetWouldTakeMoreThanHalfTheCores) {
    struct Case {
        std::size_t changed;
        int frameRate;
        unsigned cores;
        X264Analysis analysis;
    };
    const Case cases[] = {
        {23'142, 60, 4, X264Analysis::quick},  // a 4K screen streamed at 3248 x 1824, all changed
        {23'142, 60, 8, X264Analysis::preset}, // the same with eight cores
        {5'786, 60, 4, X264Analysis::preset},  // a quarter of it changed
        {14'400, 60, 4, X264Analysis::preset}, // 2560 x 1440, all changed
        {14'400, 60, 2, X264Analysis::quick},  // on two cores
        {8'160, 60, 2, X264Analysis::preset},  // 1080p on two cores
        {3'600, 120, 1, X264Analysis::quick},  // 720p at 120/s on one core
        {3'600, 60, 1, X264Analysis::preset},  // at 60/s
        {3'600, 120, 0, X264Analysis::quick},  // an unknown core count counts as one
        {0, 60, 1, X264Analysis::preset},      // nothing changed
    };
    for (const auto& c : cases) {
        EXPECT_EQ(x264AnalysisFor(c.changed, c.frameRate, c.cores), c.analysis)
            << c.changed << " blocks at " << c.frameRate << "/s on " << c.cores << " cores";
    }
}

// A 4K screen streamed at 3248 x 1824 and 60/s on four cores, a quarter of it changing: the rate
// rule keeps the preset, the encode's time decides.
TEST(X264AnalysisTest, APictureThatTookOverHalfTheIntervalAtThePresetMakesTheNextOfItsSizeQuick) {
    constexpr std::size_t blocks = 23'142, quarter = 5'786;
    X264AnalysisPolicy policy(blocks, 60, 4);
    EXPECT_EQ(policy.choose(quarter), X264Analysis::preset) << "nothing learnt yet";
    EXPECT_EQ(policy.choose(blocks), X264Analysis::quick) << "the rate rule comes first";

    // Not learnt from: a keyframe, a quick picture, a change under an eighth of the picture.
    policy.encoded(quarter, X264Analysis::preset, true, 1.0);
    policy.encoded(quarter, X264Analysis::quick, false, 1.0);
    policy.encoded(blocks / 8 - 1, X264Analysis::preset, false, 1.0);
    EXPECT_EQ(policy.choose(quarter), X264Analysis::preset);

    // 12.5 ms for the quarter, over half the 16.7 ms interval: the next quarters are quick, a change
    // a third that size (4.2 ms) and one under an eighth of the picture are not.
    policy.encoded(quarter, X264Analysis::preset, false, 0.0125);
    EXPECT_EQ(policy.choose(quarter / 3), X264Analysis::preset);
    EXPECT_EQ(policy.choose(blocks / 8 - 1), X264Analysis::preset);
    std::size_t quick = 0, probes = 0;
    for (std::size_t i = 0; i < 2 * X264AnalysisPolicy::probeEvery; ++i) {
        (policy.choose(quarter) == X264Analysis::quick ? quick : probes) += 1;
    }
    EXPECT_EQ(probes, 2u) << "one picture in probeEvery is still encoded at the preset";
    EXPECT_EQ(quick, 2 * X264AnalysisPolicy::probeEvery - 2);

    // A probe that took 4 ms brings the average to 1.4 µs a block (8.1 ms for the quarter): back
    // to the preset. One that took as long as before would not have.
    X264AnalysisPolicy slow = policy;
    slow.encoded(quarter, X264Analysis::preset, false, 0.0125);
    EXPECT_EQ(slow.choose(quarter), X264Analysis::quick);
    policy.encoded(quarter, X264Analysis::preset, false, 0.004);
    EXPECT_EQ(policy.choose(quarter), X264Analysis::preset);
    EXPECT_EQ(policy.choose(quarter), X264Analysis::preset);
}

TEST(X264AnalysisTest, SwitchingTakesTheQuickPresetsAnalysisAndBackAndLeavesTheRestAlone) {
    const auto configuration = test::encoderConfiguration(protocol::VideoCodec::h264, {1280, 720}, 60, 4'000'000);
    x264_param_t opened;
    x264Parameters(opened, configuration, EncoderTuning{});
    x264_param_t quick;
    x264_param_default_preset(&quick, x264QuickPreset, "zerolatency");

    x264_param_t p = opened;
    x264AnalysisParameters(p, X264Analysis::quick);
    EXPECT_EQ(p.analyse.inter, quick.analyse.inter);
    EXPECT_EQ(p.analyse.i_me_method, quick.analyse.i_me_method);
    EXPECT_EQ(p.analyse.i_subpel_refine, quick.analyse.i_subpel_refine);
    EXPECT_NE(p.analyse.i_subpel_refine, opened.analyse.i_subpel_refine);
    x264AnalysisParameters(p, X264Analysis::preset);
    EXPECT_EQ(std::memcmp(&p, &opened, sizeof p), 0) << "back at the preset, the parameters are as opened";
}

// 720p at 120 pictures a second counted on one core: a picture that changes everywhere is analysed
// quickly, one where a small block changed at the preset, back and forth within one stream, every
// picture decoding close to its source with no keyframe after the first.
TEST(X264AnalysisTest, AStreamSwitchingBetweenAnalysesDecodesWithoutKeyframes) {
    auto handler = std::make_shared<test::CollectingHandler>();
    auto encoder = SoftwareVideoEncoder::make(std::make_shared<X264Backend>(1u), std::nullopt,
                                              [](LogLevel, const std::string&) {});
    const auto configuration = test::encoderConfiguration(protocol::VideoCodec::h264, {1280, 720}, 120, 20'000'000);
    encoder->configure(configuration, protocol::StreamID{1}, protocol::ConfigurationID{1}, handler);
    auto pool = hostcore::FramePool::make(configuration.size, 3);
    test::TestDecoder decoder(protocol::VideoCodec::h264);
    int scene = 0;
    for (int i = 0; i < 24; ++i) {
        auto picture = pool->acquire();
        const bool whole = (i / 4) % 2 == 0; // four pictures of each kind in turn
        if (whole) {
            ++scene;
        }
        test::paintTestPicture(*picture, scene);
        if (!whole) { // a 32 x 32 block that blinks
            for (int y = 64; y < 96; ++y) {
                std::memset(picture->lumaPlane().data() + static_cast<std::size_t>(y) * picture->lumaStride() + 64,
                            i % 2 ? 40 : 220, 32);
            }
        }
        hostcore::CapturedFrame frame;
        frame.pixelBuffer = picture;
        frame.captureTime = protocol::HostTimestamp{1'000'000 + static_cast<std::uint64_t>(i) * 8'333};
        encoder->encode(frame, hostcore::EncodeOptions{});
        ASSERT_EQ(handler->frames.size(), static_cast<std::size_t>(i + 1)) << "picture " << i;
        const auto& encoded = handler->frames.back();
        EXPECT_EQ(encoded.metadata.flags.contains(protocol::VideoFrameFlags::keyframe), i == 0) << "picture " << i;
        const auto decoded = decoder.decode(encoded);
        ASSERT_TRUE(decoded) << "picture " << i;
        EXPECT_GE(test::psnr(*picture, *decoded), 36.0) << "picture " << i;
    }
    EXPECT_EQ(handler->failures, 0);
}

} // namespace
} // namespace druvel::media
