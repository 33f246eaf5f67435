#include "app/media/NalUnits.h"
#include "app/media/SoftwareVideoEncoder.h"
#include "app/media/X265Backend.h"
#include "tests/app/media/TestDecoder.h"

#include <gtest/gtest.h>
#include <x265.h>

#include <mutex>
#include <vector>

namespace druvel::media {
namespace {

using protocol::VideoCodec;
using protocol::VideoFrameFlags;

struct CollectingHandler final : hostcore::EncodedFrameHandler {
    std::mutex mutex;
    std::vector<protocol::EncodedVideoFrame> frames;
    int failures = 0;
    void didEncodeFrame(hostcore::VideoEncoding&, const protocol::EncodedVideoFrame& frame) override {
        std::lock_guard lock(mutex);
        frames.push_back(frame);
    }
    void didFailEncoding(hostcore::VideoEncoding&, std::exception_ptr) override {
        std::lock_guard lock(mutex);
        ++failures;
    }
};

constexpr protocol::PixelSize size720{1280, 720};
constexpr std::uint16_t frameRate = 30;
constexpr std::uint64_t frameInterval = 1'000'000 / frameRate;

class LibraryEncoderTest : public ::testing::TestWithParam<VideoCodec> {
protected:
    std::shared_ptr<CollectingHandler> handler = std::make_shared<CollectingHandler>();
    std::shared_ptr<SoftwareVideoEncoder> encoder =
        SoftwareVideoEncoder::make(std::make_shared<LibraryEncoderBackend>(), std::nullopt, [](LogLevel, const std::string&) {});
    std::shared_ptr<hostcore::FramePool> pool = hostcore::FramePool::make(size720, 4);

    void configure(std::uint32_t bitrate) {
        hostcore::EncoderConfiguration c;
        c.codec = GetParam();
        c.size = size720;
        c.frameRate = frameRate;
        c.targetBitrate = bitrate;
        encoder->configure(c, protocol::StreamID{1}, protocol::ConfigurationID{1}, handler);
    }

    // Encodes picture `index` and checks that its output came out before the call returned.
    std::shared_ptr<hostcore::FrameBuffer> encode(int index, bool forceKeyframe = false, bool noisy = false) {
        auto picture = pool->acquire();
        test::paintTestPicture(*picture, index, noisy);
        hostcore::CapturedFrame frame;
        frame.pixelBuffer = picture;
        frame.captureTime = protocol::HostTimestamp{1'000'000 + static_cast<std::uint64_t>(index) * frameInterval};
        hostcore::EncodeOptions options;
        options.forceKeyframe = forceKeyframe;
        const auto before = handler->frames.size();
        encoder->encode(frame, options);
        EXPECT_EQ(handler->frames.size(), before + 1) << "frame " << index << " waited for a later input";
        return picture;
    }

    std::vector<int> parameterSetTypes(const protocol::EncodedVideoFrame& frame) const {
        std::vector<int> types;
        for (const auto& set : frame.metadata.parameterSets) {
            types.push_back(nalUnitType(GetParam(), set[0]));
        }
        return types;
    }
};

TEST_P(LibraryEncoderTest, SixtyFramesDecodeCloseToTheSourceWithKeyframesOnlyWhenAsked) {
    const auto codec = GetParam();
    configure(8'000'000);
    test::TestDecoder decoder(codec);
    double worst = 100;
    for (int i = 0; i < 60; ++i) {
        const auto source = encode(i, i == 30);
        const auto& frame = handler->frames.back();
        const auto picture = decoder.decode(frame);
        ASSERT_TRUE(picture) << "frame " << i << " not decoded at once";
        ASSERT_EQ(picture->width, 1280);
        ASSERT_EQ(picture->height, 720);
        worst = std::min(worst, test::psnr(*source, *picture));
        const bool key = frame.metadata.flags.contains(VideoFrameFlags::keyframe);
        EXPECT_EQ(key, i == 0 || i == 30) << "frame " << i;
        if (key) {
            EXPECT_EQ(parameterSetTypes(frame),
                      codec == VideoCodec::hevc ? (std::vector<int>{32, 33, 34}) : (std::vector<int>{7, 8}));
            // A forced keyframe decodes on its own, with a decoder that has seen nothing before.
            test::TestDecoder fresh(codec);
            const auto alone = fresh.decode(frame);
            ASSERT_TRUE(alone);
            EXPECT_GE(test::psnr(*source, *alone), 35.0);
        } else {
            EXPECT_TRUE(frame.metadata.parameterSets.empty());
        }
        // The payload never carries parameter sets itself.
        const auto units = splitNalUnits(frame.payload);
        ASSERT_TRUE(units);
        for (const auto unit : *units) {
            EXPECT_FALSE(isParameterSet(codec, unit)) << "frame " << i;
        }
        EXPECT_EQ(frame.metadata.frameNumber.rawValue, static_cast<std::uint32_t>(i));
    }
    EXPECT_GE(worst, 35.0);
    EXPECT_EQ(handler->failures, 0);
}

TEST_P(LibraryEncoderTest, BitrateChangesTakeEffectWithinASecondWithoutAKeyframe) {
    configure(3'000'000);
    for (int i = 0; i < 30; ++i) {
        encode(i, false, true);
    }
    // Down, then back up: the rate follows both ways within a second.
    const std::uint32_t targets[] = {1'200'000, 2'400'000};
    int index = 30;
    for (const auto target : targets) {
        encoder->setTargetBitrate(target);
        std::uint64_t bytes = 0;
        for (const int end = index + 30; index < end; ++index) {
            encode(index, false, true);
            bytes += handler->frames.back().payload.size();
        }
        // 30 frames at 30 per second: one second of output.
        const double bitsPerSecond = static_cast<double>(bytes) * 8.0;
        EXPECT_GE(bitsPerSecond, target * 0.75) << "target " << target;
        EXPECT_LE(bitsPerSecond, target * 1.25) << "target " << target;
    }
    for (std::size_t i = 1; i < handler->frames.size(); ++i) {
        EXPECT_FALSE(handler->frames[i].metadata.flags.contains(VideoFrameFlags::keyframe)) << "frame " << i;
    }
    EXPECT_EQ(encoder->statistics().bitrateChanges, 2u);
}

TEST_P(LibraryEncoderTest, RateRisesAboveTheOpeningRateWithoutAKeyframe) {
    // A rise of the rate controller, then the refinement boost's fourfold target: both above the
    // rate the session was opened with.
    configure(1'000'000);
    int index = 0;
    for (; index < 30; ++index) {
        encode(index, false, true);
    }
    for (const std::uint32_t target : {2'000'000u, 4'000'000u}) {
        encoder->setTargetBitrate(target);
        std::uint64_t bytes = 0;
        for (const int end = index + 30; index < end; ++index) {
            encode(index, false, true);
            bytes += handler->frames.back().payload.size();
        }
        const double bitsPerSecond = static_cast<double>(bytes) * 8.0;
        EXPECT_GE(bitsPerSecond, target * 0.75) << "target " << target;
        EXPECT_LE(bitsPerSecond, target * 1.25) << "target " << target;
    }
    for (std::size_t i = 1; i < handler->frames.size(); ++i) {
        EXPECT_FALSE(handler->frames[i].metadata.flags.contains(VideoFrameFlags::keyframe)) << "frame " << i;
    }
}

// The session's buffer is opened for the peak the rule names: no room above it.
TEST(X265BackendTest, OpensTheLibraryBufferForThePeakTheRuleNames) {
    hostcore::EncoderConfiguration c;
    c.codec = VideoCodec::hevc;
    c.size = size720;
    c.frameRate = 30;
    c.targetBitrate = 2'000'000;
    const auto byDefault = x265Parameters(c, EncoderTuning{});
    EXPECT_EQ(byDefault->rc.bitrate, 2'000);
    EXPECT_EQ(byDefault->rc.vbvMaxBitrate, 16'000);
    const auto ruled = x265Parameters(c, EncoderTuning{}, 5'000'000);
    EXPECT_EQ(ruled->rc.bitrate, 2'000);
    EXPECT_EQ(ruled->rc.vbvMaxBitrate, 5'000);
    // Low latency: four frame intervals at the target, and at least one at the peak.
    EXPECT_EQ(ruled->rc.vbvBufferSize, 266);
    EXPECT_EQ(x265Parameters(c, EncoderTuning{}, 30'000'000)->rc.vbvBufferSize, 1'000);
}

INSTANTIATE_TEST_SUITE_P(Codecs, LibraryEncoderTest, ::testing::Values(VideoCodec::h264, VideoCodec::hevc),
                         [](const auto& info) { return std::string(protocol::caseName(info.param)); });

} // namespace
} // namespace druvel::media
