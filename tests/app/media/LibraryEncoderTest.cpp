#include "app/media/NalUnits.h"
#include "app/media/SoftwareVideoEncoder.h"
#include "app/media/X265Backend.h"
#include "tests/app/media/TestDecoder.h"

#include <gtest/gtest.h>
#include <x265.h>

#include <dlfcn.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// libnuma's node set (its header is not installed; the layout is part of its interface).
struct bitmask {
    unsigned long size; // in bits
    unsigned long* maskp;
};
extern "C" int numa_run_on_node_mask(bitmask* nodes);
// libnuma's older node set, a fixed array (libnuma reads at most 2048 bits of it).
struct OlderNodeMask {
    unsigned long n[2048 / (8 * sizeof(unsigned long))];
};

namespace druvel::media {
namespace {

using protocol::VideoCodec;
using protocol::VideoFrameFlags;

using test::CollectingHandler;

constexpr protocol::PixelSize size720{1280, 720};
constexpr std::uint16_t frameRate = 30;
constexpr std::uint64_t frameInterval = 1'000'000 / frameRate;

// A 720p stream of `codec` at the test's rate and `bitrate`.
hostcore::EncoderConfiguration configuration720(VideoCodec codec, std::uint32_t bitrate) {
    return test::encoderConfiguration(codec, size720, frameRate, bitrate);
}

// `picture` as captured for frame `index` at the test's rate.
hostcore::CapturedFrame capturedAt(std::shared_ptr<hostcore::FrameBuffer> picture, int index) {
    hostcore::CapturedFrame frame;
    frame.pixelBuffer = std::move(picture);
    frame.captureTime = protocol::HostTimestamp{1'000'000 + static_cast<std::uint64_t>(index) * frameInterval};
    return frame;
}

class LibraryEncoderTest : public ::testing::TestWithParam<VideoCodec> {
protected:
    std::shared_ptr<CollectingHandler> handler = std::make_shared<CollectingHandler>();
    std::shared_ptr<SoftwareVideoEncoder> encoder =
        SoftwareVideoEncoder::make(std::make_shared<LibraryEncoderBackend>(), std::nullopt, [](LogLevel, const std::string&) {});
    std::shared_ptr<hostcore::FramePool> pool = hostcore::FramePool::make(size720, 4);

    void configure(std::uint32_t bitrate) {
        encoder->configure(configuration720(GetParam(), bitrate), protocol::StreamID{1}, protocol::ConfigurationID{1}, handler);
    }

    // Encodes picture `index` and checks that its output came out before the call returned.
    std::shared_ptr<hostcore::FrameBuffer> encode(int index, bool forceKeyframe = false, bool noisy = false) {
        auto picture = pool->acquire();
        test::paintTestPicture(*picture, index, noisy);
        const auto frame = capturedAt(picture, index);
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

TEST_P(LibraryEncoderTest, AKeyframeAfterARateDropIsSizedForTheNewTarget) {
    // Opened high, dropped to a quarter, then keyframes forced (as on a loss): each gets a few
    // frame intervals at the current target (four for H.264's buffer), not the room of the rate
    // the session opened at or of its peak.
    configure(4'000'000);
    int index = 0;
    for (; index < 30; ++index) {
        encode(index, false, true);
    }
    constexpr std::uint32_t target = 1'000'000;
    encoder->setTargetBitrate(target);
    for (const int end = index + 30; index < end; ++index) {
        encode(index, false, true);
    }
    constexpr double budget = static_cast<double>(target) / frameRate;
    for (int key = 0; key < 2; ++key, ++index) {
        encode(index, true, true);
        const auto& frame = handler->frames.back();
        ASSERT_TRUE(frame.metadata.flags.contains(VideoFrameFlags::keyframe));
        const double bits = static_cast<double>(frame.payload.size()) * 8.0;
        EXPECT_LE(bits, 5 * budget) << "keyframe " << key;
        for (const int end = index + 15; index < end; ++index) {
            encode(index, false, true);
        }
    }
}

// The first CPU of `set`, alone.
cpu_set_t firstCpuOf(const cpu_set_t& set) {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    return one;
}

// libx265 runs at the quantisers the session gives it, its pool as wide as the CPUs this process
// may use (not every CPU of the machine).
TEST(X265BackendTest, OpensAtAConstantQuantiserWithAPoolForTheAllowedCpus) {
    const auto c = test::encoderConfiguration(VideoCodec::hevc, size720, 30, 2'000'000);
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
    const cpu_set_t one = firstCpuOf(original);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const auto restricted = x265Parameters(c, EncoderTuning{});
    ASSERT_EQ(sched_setaffinity(0, sizeof(original), &original), 0);
    ASSERT_NE(restricted->numaPools, nullptr);
    EXPECT_STREQ(restricted->numaPools, "1");
    const auto p = x265Parameters(c, EncoderTuning{});
    EXPECT_EQ(std::string(p->numaPools), std::to_string(CPU_COUNT(&original)));
    EXPECT_EQ(p->rc.rateControlMode, X265_RC_CQP);
    EXPECT_EQ(p->rc.vbvBufferSize, 0);
    EXPECT_EQ(p->frameNumThreads, 1);
    EXPECT_EQ(p->lookaheadDepth, 0);
    EXPECT_EQ(p->bframes, 0);
}

// The nice value of each thread of this process, by thread id (from /proc/self/task/*/stat).
std::vector<std::pair<std::string, int>> threadPriorities() {
    std::vector<std::pair<std::string, int>> all;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue; // the thread ended
        }
        // After the command in parentheses: state, then field 4 onwards; the nice value is field 19.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        for (int index = 3; index <= 19 && fields >> field; ++index) {
        }
        all.emplace_back(entry.path().filename().string(), std::stoi(field));
    }
    return all;
}

// libx265 lowers the priority of the threads of its pool as it starts them, which left an HEVC
// session's rows waiting behind any busy program of the desktop: every thread keeps the priority
// the host runs at.
TEST(X265BackendTest, ThePoolThreadsKeepTheHostsPriority) {
    auto handler = std::make_shared<CollectingHandler>();
    auto encoder =
        SoftwareVideoEncoder::make(std::make_shared<LibraryEncoderBackend>(), std::nullopt, [](LogLevel, const std::string&) {});
    auto pool = hostcore::FramePool::make(size720, 2);
    const std::size_t threadsBefore = threadPriorities().size();
    encoder->configure(configuration720(VideoCodec::hevc, 4'000'000), protocol::StreamID{1}, protocol::ConfigurationID{1}, handler);
    for (int index = 0; index < 10; ++index) {
        auto picture = pool->acquire();
        test::paintTestPicture(*picture, index, true);
        const auto frame = capturedAt(picture, index);
        encoder->encode(frame, hostcore::EncodeOptions{});
    }
    ASSERT_EQ(handler->frames.size(), 10u);
    const auto priorities = threadPriorities();
    EXPECT_GT(priorities.size(), threadsBefore) << "the session started no threads";
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    for (const auto& [thread, priority] : priorities) {
        EXPECT_EQ(priority, own) << "thread " << thread;
    }
}

// The host's `nice` and `numa_run_on_node_mask` stand in for the system's only for libx265's calls:
// this program's own (as any other library's) reach the C library and libnuma.
TEST(X265BackendTest, CallsFromOutsideLibx265ReachTheSystemsNiceAndLibnuma) {
    // Linux keeps a nice value per thread: the one raised here ends with its thread.
    std::thread([] {
        errno = 0;
        const int before = getpriority(PRIO_PROCESS, 0);
        ASSERT_EQ(errno, 0);
        const int expected = std::min(before + 3, 19);
        errno = 0;
        EXPECT_EQ(nice(3), expected);
        EXPECT_EQ(errno, 0);
        EXPECT_EQ(getpriority(PRIO_PROCESS, 0), expected);
        // No node at all: libnuma has no CPU to move the thread to and fails (its message on
        // standard error), where the stand-in answers that it is done.
        unsigned long noNodes = 0;
        bitmask nodes{8 * sizeof noNodes, &noNodes};
        EXPECT_EQ(numa_run_on_node_mask(&nodes), -1);
    }).join();
}

// A library built against libnuma's older interface, loaded into the host, reaches libnuma's older
// `numa_run_on_node_mask` and not the stand-in for libx265's newer one (which would hand its array
// to libnuma's newer function as a `struct bitmask` and crash it): the call answers and moves the
// thread exactly as libnuma's older function does when called directly.
TEST(X265BackendTest, ALibraryOnLibnumasOlderInterfaceReachesLibnumasOlderFunction) {
#ifndef DRUVEL_OLDER_LIBNUMA_CALLER
    GTEST_SKIP() << "libnuma is not installed";
#else
    using OlderRunOnNodeMask = int(const OlderNodeMask*);
    void* const caller = dlopen(DRUVEL_OLDER_LIBNUMA_CALLER, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(caller, nullptr) << dlerror();
    auto* const throughLibrary =
        reinterpret_cast<OlderRunOnNodeMask*>(dlsym(caller, "runOnNodeMaskThroughOlderInterface"));
    ASSERT_NE(throughLibrary, nullptr) << dlerror();
    // The library brought libnuma in (libx265 may have already).
    void* const numa = dlopen("libnuma.so.1", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(numa, nullptr) << dlerror();
    auto* const libnumas = reinterpret_cast<OlderRunOnNodeMask*>(dlvsym(numa, "numa_run_on_node_mask", "libnuma_1.1"));
    ASSERT_NE(libnumas, nullptr) << dlerror();

    struct Outcome {
        int result = 0;
        cpu_set_t cpus{};
    };
    // Each call on a thread of its own: it moves its thread.
    const auto runOnNodeZero = [](OlderRunOnNodeMask* function) {
        Outcome outcome;
        std::thread([&] {
            OlderNodeMask nodes{};
            nodes.n[0] = 1;
            outcome.result = function(&nodes);
            CPU_ZERO(&outcome.cpus);
            sched_getaffinity(0, sizeof outcome.cpus, &outcome.cpus);
        }).join();
        return outcome;
    };
    const Outcome expected = runOnNodeZero(libnumas);
    const Outcome actual = runOnNodeZero(throughLibrary);
    EXPECT_EQ(actual.result, expected.result);
    EXPECT_TRUE(CPU_EQUAL(&actual.cpus, &expected.cpus))
        << "on " << CPU_COUNT(&actual.cpus) << " CPUs, libnuma's older function leaves " << CPU_COUNT(&expected.cpus);
    dlclose(numa);
    dlclose(caller);
#endif
}

// libx265 moves the threads of its pool onto every CPU of their NUMA node as it starts them, off the
// CPUs the host was given (`taskset`): every thread a session starts stays on the CPUs of the
// thread that opened it.
TEST(X265BackendTest, ThePoolThreadsStayOnTheHostsCpus) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 2) {
        GTEST_SKIP() << "one CPU: nothing to move off";
    }
    const cpu_set_t one = firstCpuOf(allowed);
    std::set<std::string> before;
    for (const auto& [thread, priority] : threadPriorities()) {
        before.insert(thread);
    }
    // Threads inherit the affinity of the thread that starts them.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    auto handler = std::make_shared<CollectingHandler>();
    auto encoder =
        SoftwareVideoEncoder::make(std::make_shared<LibraryEncoderBackend>(), std::nullopt, [](LogLevel, const std::string&) {});
    auto pool = hostcore::FramePool::make(size720, 2);
    encoder->configure(configuration720(VideoCodec::hevc, 4'000'000), protocol::StreamID{1}, protocol::ConfigurationID{1}, handler);
    for (int index = 0; index < 10; ++index) {
        auto picture = pool->acquire();
        test::paintTestPicture(*picture, index, true);
        encoder->encode(capturedAt(picture, index), hostcore::EncodeOptions{});
    }
    std::size_t started = 0;
    for (const auto& [thread, priority] : threadPriorities()) {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (before.contains(thread) || sched_getaffinity(std::stoi(thread), sizeof set, &set) != 0) {
            continue;
        }
        ++started;
        EXPECT_TRUE(CPU_EQUAL(&set, &one)) << "thread " << thread << " may run on " << CPU_COUNT(&set) << " CPUs";
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(handler->frames.size(), 10u);
    EXPECT_GT(started, 0u) << "the session started no threads";
}

// Targets above the peak the rule names are held at the peak.
TEST(X265BackendTest, FollowsTargetsUpToThePeakTheRuleNames) {
    auto handler = std::make_shared<CollectingHandler>();
    auto encoder = SoftwareVideoEncoder::make(
        std::make_shared<LibraryEncoderBackend>([](const hostcore::EncoderConfiguration&) { return 2'000'000u; }),
        std::nullopt, [](LogLevel, const std::string&) {});
    auto pool = hostcore::FramePool::make(size720, 4);
    encoder->configure(configuration720(VideoCodec::hevc, 1'000'000), protocol::StreamID{1}, protocol::ConfigurationID{1}, handler);
    std::uint64_t bytes = 0;
    for (int index = 0; index < 60; ++index) {
        if (index == 30) {
            encoder->setTargetBitrate(8'000'000);
        }
        auto picture = pool->acquire();
        test::paintTestPicture(*picture, index, true);
        const auto frame = capturedAt(picture, index);
        encoder->encode(frame, hostcore::EncodeOptions{});
        ASSERT_EQ(handler->frames.size(), static_cast<std::size_t>(index + 1));
        if (index >= 30) {
            bytes += handler->frames.back().payload.size();
        }
    }
    const double bitsPerSecond = static_cast<double>(bytes) * 8.0;
    EXPECT_GE(bitsPerSecond, 2'000'000 * 0.75);
    EXPECT_LE(bitsPerSecond, 2'000'000 * 1.25);
}

// A detailed picture that stands still after a coarse first keyframe: the predicted frames refine
// it a few quantiser steps at a time, none of them a burst of many frame intervals (a jump straight
// to the quantiser the first tiny predicted frame suggests costs 16 intervals at once).
TEST(X265BackendTest, RefinesACoarseKeyframeWithoutABurst) {
    auto handler = std::make_shared<CollectingHandler>();
    auto encoder =
        SoftwareVideoEncoder::make(std::make_shared<LibraryEncoderBackend>(), std::nullopt, [](LogLevel, const std::string&) {});
    auto pool = hostcore::FramePool::make(size720, 2);
    constexpr std::uint32_t target = 600'000;
    encoder->configure(configuration720(VideoCodec::hevc, target), protocol::StreamID{1}, protocol::ConfigurationID{1}, handler);
    auto picture = pool->acquire();
    test::paintTestPicture(*picture, 0, true);
    for (int index = 0; index < 30; ++index) {
        const auto frame = capturedAt(picture, index);
        encoder->encode(frame, hostcore::EncodeOptions{});
        ASSERT_EQ(handler->frames.size(), static_cast<std::size_t>(index + 1));
    }
    constexpr double budget = static_cast<double>(target) / frameRate;
    for (std::size_t i = 1; i < handler->frames.size(); ++i) {
        const double bits = static_cast<double>(handler->frames[i].payload.size()) * 8.0;
        EXPECT_LE(bits, 6 * budget) << "frame " << i;
    }
}

// A plain screen (four flat quadrants) as the first picture: planned as dense text, its keyframe
// would come out tiny and coarse, with the flat areas a few code values off, which libx264's
// predicted frames never repair. It is coded again at the quantiser its own size gives, and only
// that keyframe is sent.
TEST(X264SessionTest, AFirstKeyframeFarUnderItsPlanIsCodedAgainFinerAndSentOnce) {
    auto handler = std::make_shared<CollectingHandler>();
    auto encoder =
        SoftwareVideoEncoder::make(std::make_shared<LibraryEncoderBackend>(), std::nullopt, [](LogLevel, const std::string&) {});
    auto pool = hostcore::FramePool::make(size720, 2);
    encoder->configure(configuration720(VideoCodec::h264, 2'000'000), protocol::StreamID{1}, protocol::ConfigurationID{1}, handler);
    auto picture = pool->acquire();
    constexpr std::uint8_t lumas[4] = {63, 145, 92, 180};
    constexpr std::uint8_t chromas[4][2] = {{102, 240}, {84, 74}, {200, 120}, {128, 128}};
    auto quadrant = [](int x, int y, int width, int height) { return (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0); };
    for (int y = 0; y < 720; ++y) {
        for (int x = 0; x < 1280; ++x) {
            picture->lumaPlane()[static_cast<std::size_t>(y) * picture->lumaStride() + x] = lumas[quadrant(x, y, 1280, 720)];
        }
    }
    for (int y = 0; y < 360; ++y) {
        for (int x = 0; x < 640; ++x) {
            const auto q = quadrant(x, y, 640, 360);
            auto* at = picture->chromaPlane().data() + static_cast<std::size_t>(y) * picture->chromaStride() + 2 * x;
            at[0] = chromas[q][0];
            at[1] = chromas[q][1];
        }
    }
    const auto frame = capturedAt(picture, 0);
    encoder->encode(frame, hostcore::EncodeOptions{});
    ASSERT_EQ(handler->frames.size(), 1u);
    ASSERT_TRUE(handler->frames[0].metadata.flags.contains(VideoFrameFlags::keyframe));
    EXPECT_EQ(handler->frames[0].metadata.frameNumber.rawValue, 0u);
    test::TestDecoder decoder(VideoCodec::h264);
    const auto decoded = decoder.decode(handler->frames[0]);
    ASSERT_TRUE(decoded);
    EXPECT_GE(test::psnr(*picture, *decoded), 48.0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, LibraryEncoderTest, ::testing::Values(VideoCodec::h264, VideoCodec::hevc),
                         [](const auto& info) { return std::string(protocol::caseName(info.param)); });

} // namespace
} // namespace druvel::media
