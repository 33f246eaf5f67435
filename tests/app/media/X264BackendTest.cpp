#include "app/media/X264Backend.h"

#include <gtest/gtest.h>

#include <algorithm>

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
    hostcore::EncoderConfiguration configuration;
    configuration.codec = protocol::VideoCodec::h264;
    configuration.size = {1920, 1080};
    configuration.frameRate = 60;
    configuration.targetBitrate = 8'000'000;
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

} // namespace
} // namespace druvel::media
