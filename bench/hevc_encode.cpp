// HEVC at 1080p60 against the plain libx265 setup of `ffmpeg -c:v libx265 -preset ultrafast -tune
// zerolatency -b:v <rate>`, measured in one run on the same pictures (the synthetic text page,
// scrolled a few rows each frame, so every frame changes everywhere):
//   1. the baseline: libx265 called directly with ffmpeg's parameters for those options (the preset
//      and tune, the size, the rate as ABR without a buffer, the library's own threading), fed the
//      same pictures already planar;
//   2. our session: X265Backend opened the way a layer opens it (low-latency tuning), fed NV12
//      pictures, one output per input, at the target of the baseline's rate and again at the
//      rate the baseline actually spent (ffmpeg's ABR undershoots while it settles; the session
//      holds its target), so that the two are compared at equal bits;
//   3. when ffmpeg is on PATH, the real ffmpeg reading the same pictures from a raw file.
// Printed for each: frames per second when fed as fast as it takes them, CPU milliseconds per frame
// (all threads of the process), bits per frame, and our figures as a ratio of the baseline's. The
// in-process encoders take turns, best of the rounds each, so that a busy machine hurts all alike.
// Numbers are printed, never checked. libx265 moves its pool threads onto every CPU of their NUMA
// node, so `taskset` holds only the calling thread; the session sizes its pool to the CPUs the
// process was given, the baseline and ffmpeg to every CPU of the machine.
//
// Usage: bench_hevc_encode [frames per round (default 180)] [width height] [rounds (default 3)]

#include "app/media/AllowedProcessors.h"
#include "app/media/EncoderBackend.h"
#include "app/media/SyntheticFrameRenderer.h"
#include "app/media/X265Backend.h"
#include "app/streaming/StreamPlanner.h"
#include "hostcore/FrameBuffer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <x265.h>

using namespace druvel;
using Clock = std::chrono::steady_clock;

namespace {

double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Figures {
    double framesPerSecond = 0;
    double cpuMillisecondsPerFrame = 0;
    double bitsPerFrame = 0;
    int delivered = 0;
};

Figures better(const Figures& a, const Figures& b) {
    // The round that cost less CPU per frame; both fields come from that round.
    if (a.delivered == 0) {
        return b;
    }
    return b.delivered != 0 && b.cpuMillisecondsPerFrame < a.cpuMillisecondsPerFrame ? b : a;
}

struct Pictures {
    std::vector<std::shared_ptr<hostcore::FrameBuffer>> nv12;
    // The same pictures as three planes each (what ffmpeg hands libx265 after its conversion).
    std::vector<std::vector<std::uint8_t>> planar;
    int width = 0;
    int height = 0;
};

Pictures makePictures(int width, int height, int count) {
    Pictures pictures;
    pictures.width = width;
    pictures.height = height;
    media::SyntheticFrameRenderer renderer(width, height);
    auto pool = hostcore::FramePool::make({width, height}, static_cast<std::size_t>(count));
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    for (int i = 0; i < count; ++i) {
        const auto rendered = renderer.render(static_cast<std::int64_t>(i) * 6);
        auto copy = pool->acquire();
        for (std::size_t y = 0; y < h; ++y) {
            std::memcpy(copy->lumaPlane().data() + y * copy->lumaStride(),
                        rendered->lumaPlane().data() + y * rendered->lumaStride(), w);
        }
        for (std::size_t y = 0; y < h / 2; ++y) {
            std::memcpy(copy->chromaPlane().data() + y * copy->chromaStride(),
                        rendered->chromaPlane().data() + y * rendered->chromaStride(), w);
        }
        std::vector<std::uint8_t> planar(w * h * 3 / 2);
        for (std::size_t y = 0; y < h; ++y) {
            std::memcpy(planar.data() + y * w, copy->lumaPlane().data() + y * copy->lumaStride(), w);
        }
        std::uint8_t* u = planar.data() + w * h;
        std::uint8_t* v = u + w * h / 4;
        for (std::size_t y = 0; y < h / 2; ++y) {
            const std::uint8_t* row = copy->chromaPlane().data() + y * copy->chromaStride();
            for (std::size_t x = 0; x < w / 2; ++x) {
                u[y * w / 2 + x] = row[2 * x];
                v[y * w / 2 + x] = row[2 * x + 1];
            }
        }
        pictures.nv12.push_back(std::move(copy));
        pictures.planar.push_back(std::move(planar));
    }
    return pictures;
}

hostcore::EncoderConfiguration configuration(const Pictures& pictures, std::uint32_t bitrate) {
    hostcore::EncoderConfiguration c;
    c.codec = protocol::VideoCodec::hevc;
    c.size = {pictures.width, pictures.height};
    c.frameRate = 60;
    c.targetBitrate = bitrate;
    return c;
}

// The composition root's rule: room for twice the plan's maximum rate.
std::uint32_t peakRule(const hostcore::EncoderConfiguration& c) {
    return 2 * streaming::StreamPlanner::bitrateLimits(c.codec, c.size, c.frameRate).maximum;
}

Figures runSession(const Pictures& pictures, std::uint32_t bitrate) {
    // Opened outside the measurement, as a layer opens it once per configuration.
    auto opened = media::X265Backend{peakRule}.open(configuration(pictures, bitrate), media::EncoderTuning{});
    Figures f;
    std::size_t bytes = 0;
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < pictures.nv12.size(); ++i) {
        media::EncoderFrameRequest request;
        request.presentationTime = static_cast<std::int64_t>(i) * 1'000'000 / 60;
        request.forceKeyframe = i == 0;
        opened.session->encode(*pictures.nv12[i], request, [&](media::EncoderOutput output) {
            if (output.payload) {
                bytes += output.payload->size();
                ++f.delivered;
            }
        });
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    opened.session.reset();
    f.framesPerSecond = double(pictures.nv12.size()) / seconds;
    f.cpuMillisecondsPerFrame = 1000 * cpu / double(pictures.nv12.size());
    f.bitsPerFrame = 8.0 * double(bytes) / std::max(f.delivered, 1);
    return f;
}

// libx265 as ffmpeg's wrapper sets it up for `-preset ultrafast -tune zerolatency -b:v <rate>`:
// the preset and tune, size and rate, ABR without VBV, and nothing about threads (the library's
// default pool over every core, the tune's one frame thread, wavefront on).
media::X265ParamPointer ffmpegParameters(const Pictures& pictures, std::uint32_t bitrate) {
    media::X265ParamPointer p(x265_param_alloc());
    x265_param_default_preset(p.get(), "ultrafast", "zerolatency");
    p->logLevel = X265_LOG_NONE;
    p->sourceWidth = pictures.width;
    p->sourceHeight = pictures.height;
    p->fpsNum = 60;
    p->fpsDenom = 1;
    p->internalCsp = X265_CSP_I420;
    p->bRepeatHeaders = 1;
    p->rc.rateControlMode = X265_RC_ABR;
    p->rc.bitrate = static_cast<int>(bitrate / 1000);
    x265_param_apply_profile(p.get(), "main");
    return p;
}

// The library called directly with `p` on the planar pictures, the first one a keyframe.
Figures runLibrary(const Pictures& pictures, x265_param* p) {
    x265_encoder* encoder = x265_encoder_open(p);
    x265_picture* in = x265_picture_alloc();
    x265_picture_init(p, in);
    const int w = pictures.width;
    const int h = pictures.height;
    Figures f;
    std::size_t bytes = 0;
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < pictures.planar.size(); ++i) {
        std::uint8_t* base = const_cast<std::uint8_t*>(pictures.planar[i].data());
        in->planes[0] = base;
        in->planes[1] = base + w * h;
        in->planes[2] = base + w * h + w * h / 4;
        in->stride[0] = w;
        in->stride[1] = w / 2;
        in->stride[2] = w / 2;
        in->pts = static_cast<std::int64_t>(i);
        in->sliceType = i == 0 ? X265_TYPE_IDR : X265_TYPE_AUTO;
        x265_nal* nals = nullptr;
        std::uint32_t count = 0;
        if (x265_encoder_encode(encoder, &nals, &count, in, nullptr) > 0) {
            for (std::uint32_t n = 0; n < count; ++n) {
                bytes += nals[n].sizeBytes;
            }
            ++f.delivered;
        }
    }
    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    while (x265_encoder_encode(encoder, &nals, &count, nullptr, nullptr) > 0) {
        for (std::uint32_t n = 0; n < count; ++n) {
            bytes += nals[n].sizeBytes;
        }
        ++f.delivered;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    x265_picture_free(in);
    x265_encoder_close(encoder);
    f.framesPerSecond = double(pictures.planar.size()) / seconds;
    f.cpuMillisecondsPerFrame = 1000 * cpu / double(pictures.planar.size());
    f.bitsPerFrame = 8.0 * double(bytes) / std::max(f.delivered, 1);
    return f;
}

// The pictures as one raw NV12 file for ffmpeg to read; removed when this goes.
class RawFile {
public:
    explicit RawFile(const Pictures& pictures) {
        const int fd = mkstemp(path_);
        if (fd < 0) {
            return;
        }
        const std::size_t w = static_cast<std::size_t>(pictures.width);
        const std::size_t h = static_cast<std::size_t>(pictures.height);
        bool written = true;
        for (const auto& picture : pictures.nv12) {
            for (std::size_t y = 0; y < h && written; ++y) {
                written = write(fd, picture->lumaPlane().data() + y * picture->lumaStride(), w) == static_cast<ssize_t>(w);
            }
            for (std::size_t y = 0; y < h / 2 && written; ++y) {
                written =
                    write(fd, picture->chromaPlane().data() + y * picture->chromaStride(), w) == static_cast<ssize_t>(w);
            }
        }
        close(fd);
        ok_ = written;
    }
    ~RawFile() { unlink(path_); }
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;
    const char* path() const { return ok_ ? path_ : nullptr; }

private:
    char path_[32] = "/tmp/druvel-bench-hevc-XXXXXX";
    bool ok_ = false;
};

// The real ffmpeg on the same pictures from the raw file; none when it fails.
std::optional<Figures> runFfmpeg(const Pictures& pictures, const char* path, std::uint32_t bitrate) {
    const std::string size = std::to_string(pictures.width) + "x" + std::to_string(pictures.height);
    const std::string rate = std::to_string(bitrate / 1000) + "k";
    const std::string output = std::string(path) + ".hevc";
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("ffmpeg", "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "nv12",
               "-video_size", size.c_str(), "-framerate", "60", "-i", path, "-c:v", "libx265", "-preset", "ultrafast",
               "-tune", "zerolatency", "-b:v", rate.c_str(), "-x265-params", "log-level=error", "-y", "-f", "hevc",
               output.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    std::optional<Figures> result;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        Figures f;
        f.delivered = static_cast<int>(pictures.nv12.size());
        f.framesPerSecond = double(f.delivered) / seconds;
        f.cpuMillisecondsPerFrame = 1000 * cpu / double(f.delivered);
        struct stat file{};
        if (stat(output.c_str(), &file) == 0) {
            f.bitsPerFrame = 8.0 * double(file.st_size) / f.delivered;
        }
        result = f;
    }
    unlink(output.c_str());
    return result;
}

void print(const char* name, const Figures& f) {
    std::printf("  %-44s %7.1f frames/s  %6.2f ms CPU/frame  %8.0f bits/frame  (%d delivered)\n", name,
                f.framesPerSecond, f.cpuMillisecondsPerFrame, f.bitsPerFrame, f.delivered);
}

} // namespace

int main(int argc, char** argv) {
    // Options meant for the Google Benchmark programs (scripts/bench passes them to all) are skipped.
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') {
            numbers.push_back(std::atoi(argv[i]));
        }
    }
    const int frames = !numbers.empty() ? std::max(numbers[0], 10) : 180;
    const bool sized = numbers.size() >= 3 && numbers[1] >= 64 && numbers[2] >= 64;
    const int width = sized ? numbers[1] / 2 * 2 : 1920;
    const int height = sized ? numbers[2] / 2 * 2 : 1080;
    const int rounds = numbers.size() >= 4 ? std::clamp(numbers[3], 1, 20) : 3;
    // The plan's opening rate for HEVC at this size and 60 frames per second (0.05 bits per pixel).
    const auto bitrate = static_cast<std::uint32_t>(0.05 * width * height * 60);
    std::printf("HEVC %dx%d@60, %d frames a round, best of %d rounds, %.1f Mbit/s, %ld cores online, %u allowed\n",
                width, height, frames, rounds, bitrate / 1e6, sysconf(_SC_NPROCESSORS_ONLN), media::allowedProcessors());
    const Pictures pictures = makePictures(width, height, frames);
    const auto ffmpegLike = ffmpegParameters(pictures, bitrate);
    Figures baseline;
    Figures ours;
    Figures oursAtEqualBits;
    Figures ffmpeg;
    const bool haveFfmpeg = std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
    const std::optional<RawFile> raw = haveFfmpeg ? std::optional<RawFile>(std::in_place, pictures) : std::nullopt;
    for (int round = 0; round < rounds; ++round) {
        const Figures plain = runLibrary(pictures, ffmpegLike.get());
        baseline = better(baseline, plain);
        ours = better(ours, runSession(pictures, bitrate));
        // The rate the baseline spent in this round, as the session's target.
        const auto spent = static_cast<std::uint32_t>(plain.bitsPerFrame * 60);
        oursAtEqualBits = better(oursAtEqualBits, runSession(pictures, spent));
        if (raw && raw->path()) {
            if (const auto run = runFfmpeg(pictures, raw->path(), bitrate)) {
                ffmpeg = better(ffmpeg, *run);
            }
        }
    }
    print("libx265 as ffmpeg sets it up (ultrafast+zl)", baseline);
    print("X265Backend session, same target", ours);
    print("X265Backend session, the baseline's bits", oursAtEqualBits);
    if (ffmpeg.delivered != 0) {
        print("ffmpeg -c:v libx265 ultrafast zerolatency", ffmpeg);
    } else {
        std::printf("  ffmpeg: not installed or failed, skipped\n");
    }
    std::printf("  ratio session/baseline at equal bits: frames/s %.2f, CPU per frame %.2f, bits per frame %.2f\n",
                oursAtEqualBits.framesPerSecond / baseline.framesPerSecond,
                oursAtEqualBits.cpuMillisecondsPerFrame / baseline.cpuMillisecondsPerFrame,
                oursAtEqualBits.bitsPerFrame / baseline.bitsPerFrame);
    return 0;
}
