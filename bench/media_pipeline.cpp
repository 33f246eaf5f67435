// Capture and encode measured in one run on this machine, each beside its baseline:
//   1. X11 capture (XShm grab + BGRX→NV12 conversion) per frame under continuous drawing, against
//      a memcpy of one BGRX frame of the same size (the memory-bandwidth floor);
//   2. encode time per frame for H.264 and HEVC at 720p, 1080p and 1440p on the synthetic text page
//      (keyframe and predicted frames) through the encoder and through its backend session, against
//      the library called directly (x264_encoder_encode / x265_encoder_encode) with the parameters
//      the backend opens with, on the same pictures (already planar for libx265, so the backend's
//      chroma split counts as ours);
//   3. capture→encoded latency of the whole path (encodeCompleteTime − captureTime);
//   4. the same screen through `ffmpeg -f x11grab … -c:v libx264 -tune zerolatency -f null -`,
//      frames per second and CPU, beside our capture+encode path;
//   5. the cost of a still screen: the process's own CPU (getrusage) over a still window while a
//      capture runs at 60 frames/s, with and without the cursor drawn in, against the same window
//      with no capture at all;
//   6. frames delivered per second from a screen that changes 60 times a second, with a 60 frames/s
//      plan, at 720p and 1080p, beside `ffmpeg -f x11grab -framerate 60` on the same screen in the
//      same run.
// Numbers are printed, never checked. Needs Xvfb (and ffmpeg for parts 4 and 6) on PATH.
// `bench_media_pipeline capture` runs parts 5 and 6 only; `bench_media_pipeline partial` measures the
// capture's CPU per frame when a quarter of the screen, or a 200-pixel blink, changes 60 times a second;
// `bench_media_pipeline large` the grab and conversion of a 3840x2160 screen scaled to 3248x1824, a
// moving block and the whole screen redrawn.

#include "app/media/SoftwareVideoEncoder.h"
#include "app/media/SyntheticFrameRenderer.h"
#include "app/media/X11CaptureSource.h"
#include "app/media/X265Backend.h"
#include "app/media/X264Backend.h"
#include "platform/AsioSerialQueue.h"
#include "tests/support/XvfbServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

extern "C" {
#include <x264.h>
}
#include <x265.h>

using namespace druvel;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Where the Scribbler paints: a 200×200 block moving over the screen, or one fixed rectangle.
struct ScribbleArea {
    std::int16_t x = 0, y = 0;
    std::uint16_t width = 0, height = 0; // 0: the moving block
};

// Keeps the screen changing: a moving block (or a fixed rectangle) redrawn as fast as the server
// takes it, or, with a period, once per period on a steady cadence (a screen changing 60 times a
// second).
class Scribbler {
public:
    explicit Scribbler(const std::string& display, int width, int height,
                       std::chrono::microseconds period = std::chrono::microseconds{0}, ScribbleArea area = {})
        : width_(width), height_(height) {
        thread_ = std::thread([this, display, period, area] {
            auto next = Clock::now();
            xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
            xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
            xcb_gcontext_t gc = xcb_generate_id(c);
            xcb_create_gc(c, gc, screen->root, 0, nullptr);
            for (std::uint32_t i = 0; !stop_.load(); ++i) {
                const std::uint32_t pixel = (i * 2654435761u) & 0xFFFFFF;
                xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &pixel);
                const xcb_rectangle_t r =
                    area.width != 0
                        ? xcb_rectangle_t{area.x, area.y, area.width, area.height}
                        : xcb_rectangle_t{static_cast<std::int16_t>((i * 37) % static_cast<std::uint32_t>(width_ - 200)),
                                          static_cast<std::int16_t>((i * 23) % static_cast<std::uint32_t>(height_ - 200)),
                                          200, 200};
                xcb_poly_fill_rectangle(c, screen->root, gc, 1, &r);
                std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
                if (period.count() == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                } else {
                    next += period;
                    std::this_thread::sleep_until(next);
                }
            }
            xcb_disconnect(c);
        });
    }
    ~Scribbler() {
        stop_.store(true);
        thread_.join();
    }

private:
    int width_, height_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct FrameTimes final : hostcore::CaptureFrameHandler {
    std::mutex mutex;
    std::vector<std::uint64_t> captureTimes;
    std::shared_ptr<hostcore::VideoEncoding> encoder;
    void didCaptureFrame(hostcore::CaptureSource&, const hostcore::CapturedFrame& frame) override {
        {
            std::lock_guard lock(mutex);
            captureTimes.push_back(frame.captureTime.rawValue);
        }
        if (encoder) {
            encoder->encode(frame, {});
        }
    }
    void didStopCapture(hostcore::CaptureSource&, std::exception_ptr) override {}
};

struct Latencies final : hostcore::EncodedFrameHandler {
    std::mutex mutex;
    std::vector<double> micros;
    void didEncodeFrame(hostcore::VideoEncoding&, const protocol::EncodedVideoFrame& f) override {
        std::lock_guard lock(mutex);
        micros.push_back(double(f.metadata.encodeCompleteTime.rawValue - f.metadata.captureTime.rawValue));
    }
    void didFailEncoding(hostcore::VideoEncoding&, std::exception_ptr) override {}
};

// The screen's width × height grabbed and converted at out (the screen's own size when empty),
// while a moving block (or `area`) is redrawn as fast as the server takes it.
void captureBench(const std::string& display, int width, int height, protocol::PixelSize out = {},
                  ScribbleArea area = {}) {
    // Floor: one memcpy of a BGRX frame.
    std::vector<std::uint8_t> a(static_cast<std::size_t>(width) * height * 4, 1), b(a.size());
    std::vector<double> copies;
    for (int i = 0; i < 50; ++i) {
        const auto t = Clock::now();
        std::memcpy(b.data(), a.data(), a.size());
        copies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    }

    auto queue = std::make_shared<platform::AsioSerialQueue>("capture.base");
    auto source = media::X11CaptureSource::make(queue, display, nullptr, [](media::LogLevel, const std::string&) {});
    auto handler = std::make_shared<FrameTimes>();
    hostcore::CaptureConfiguration c;
    c.displayID = media::X11CaptureSource::monitors(display)[0].id;
    c.outputSize = out.width > 0 ? out : protocol::PixelSize{width, height};
    c.maxFrameRate = 1000; // as fast as grabs go
    {
        Scribbler scribbler(display, width, height, std::chrono::microseconds{0}, area);
        source->start(c, handler);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        source->stop();
    }
    std::vector<double> intervals;
    {
        std::lock_guard lock(handler->mutex);
        for (std::size_t i = 1; i < handler->captureTimes.size(); ++i) {
            intervals.push_back(double(handler->captureTimes[i] - handler->captureTimes[i - 1]));
        }
    }
    std::printf("capture %dx%d to %dx%d, %s: grab+convert per frame p50 %.0f us p95 %.0f us (%zu frames); memcpy of "
                "one BGRX frame p50 %.0f us; ratio %.1fx\n",
                width, height, c.outputSize.width, c.outputSize.height,
                area.width != 0 ? "the whole screen redrawn" : "a moving 200-pixel block", percentile(intervals, 0.5), percentile(intervals, 0.95), intervals.size() + 1,
                percentile(copies, 0.5), percentile(intervals, 0.5) / std::max(percentile(copies, 0.5), 1.0));
}

struct NullHandler final : hostcore::EncodedFrameHandler {
    void didEncodeFrame(hostcore::VideoEncoding&, const protocol::EncodedVideoFrame&) override {}
    void didFailEncoding(hostcore::VideoEncoding&, std::exception_ptr) override {}
};

// The library on its own, opened with the backend's parameters: encodes one picture, returns the
// microseconds the library call took. libx265 runs at the constant quantiser those parameters open
// with (the session's opening choice); the session itself picks each frame's quantiser.
class RawEncoder {
public:
    RawEncoder(const hostcore::EncoderConfiguration& config) : codec_(config.codec) {
        if (codec_ == protocol::VideoCodec::hevc) {
            param265_ = media::x265Parameters(config, media::EncoderTuning{});
            x265_ = x265_encoder_open(param265_.get());
            picture265_ = x265_picture_alloc();
            x265_picture_init(param265_.get(), picture265_);
        } else {
            x264_param_t p;
            media::x264Parameters(p, config, media::EncoderTuning{});
            x264_ = x264_encoder_open(&p);
        }
        if (!x264_ && !x265_) {
            std::fprintf(stderr, "raw encoder did not open\n");
            std::exit(1);
        }
    }
    ~RawEncoder() {
        if (x265_) {
            x265_picture_free(picture265_);
            x265_encoder_close(x265_);
        }
        if (x264_) {
            x264_encoder_close(x264_);
        }
    }
    RawEncoder(const RawEncoder&) = delete;
    RawEncoder& operator=(const RawEncoder&) = delete;

    double encode(const hostcore::FrameBuffer& picture, std::int64_t pts, bool keyframe) {
        if (x265_) {
            // The planar copy is the caller's business here: done before the clock starts.
            const auto size = picture.size();
            const std::size_t cw = std::size_t(size.width) / 2, ch = std::size_t(size.height) / 2;
            u_.resize(cw * ch);
            v_.resize(cw * ch);
            for (std::size_t y = 0; y < ch; ++y) {
                const std::uint8_t* row = picture.chromaPlane().data() + y * picture.chromaStride();
                for (std::size_t x = 0; x < cw; ++x) {
                    u_[y * cw + x] = row[2 * x];
                    v_[y * cw + x] = row[2 * x + 1];
                }
            }
            picture265_->planes[0] = const_cast<std::uint8_t*>(picture.lumaPlane().data());
            picture265_->stride[0] = int(picture.lumaStride());
            picture265_->planes[1] = u_.data();
            picture265_->planes[2] = v_.data();
            picture265_->stride[1] = picture265_->stride[2] = int(cw);
            picture265_->pts = pts;
            picture265_->sliceType = keyframe ? X265_TYPE_IDR : X265_TYPE_AUTO;
            x265_nal* nals = nullptr;
            std::uint32_t count = 0;
            const auto t = Clock::now();
            const int produced = x265_encoder_encode(x265_, &nals, &count, picture265_, nullptr);
            const double micros = std::chrono::duration<double, std::micro>(Clock::now() - t).count();
            check(produced);
            return micros;
        }
        x264_picture_t in;
        x264_picture_init(&in);
        in.img.i_csp = X264_CSP_NV12;
        in.img.i_plane = 2;
        in.img.plane[0] = const_cast<std::uint8_t*>(picture.lumaPlane().data());
        in.img.i_stride[0] = int(picture.lumaStride());
        in.img.plane[1] = const_cast<std::uint8_t*>(picture.chromaPlane().data());
        in.img.i_stride[1] = int(picture.chromaStride());
        in.i_pts = pts;
        in.i_type = keyframe ? X264_TYPE_IDR : X264_TYPE_AUTO;
        x264_nal_t* nals = nullptr;
        int count = 0;
        x264_picture_t out;
        const auto t = Clock::now();
        const int produced = x264_encoder_encode(x264_, &nals, &count, &in, &out);
        const double micros = std::chrono::duration<double, std::micro>(Clock::now() - t).count();
        check(produced);
        return micros;
    }

private:
    static void check(int produced) {
        // Same shape as the backend: every picture comes out at once.
        if (produced <= 0) {
            std::fprintf(stderr, "raw encoder held a picture back or failed (%d)\n", produced);
            std::exit(1);
        }
    }

    protocol::VideoCodec codec_;
    x264_t* x264_ = nullptr;
    media::X265ParamPointer param265_;
    x265_encoder* x265_ = nullptr;
    x265_picture* picture265_ = nullptr;
    std::vector<std::uint8_t> u_, v_;
};

struct Timings {
    double key = 0;
    std::vector<double> predicted;
    void add(int index, double micros) {
        if (index == 0) {
            key = micros;
        } else {
            predicted.push_back(micros);
        }
    }
    std::string text() const {
        char line[160];
        std::snprintf(line, sizeof line, "key %.1f ms, predicted p50 %.1f p95 %.1f p99 %.1f ms", key / 1000,
                      percentile(predicted, 0.5) / 1000, percentile(predicted, 0.95) / 1000,
                      percentile(predicted, 0.99) / 1000);
        return line;
    }
};

double ratio(double a, double b) { return a / std::max(b, 1.0); }

void encodeBench(protocol::VideoCodec codec, int width, int height, int frames) {
    media::SyntheticFrameRenderer renderer(width, height);
    hostcore::EncoderConfiguration config;
    config.codec = codec;
    config.size = {width, height};
    config.frameRate = 60;
    config.targetBitrate = static_cast<std::uint32_t>(double(width) * height * 60 * 0.07);

    auto backend = std::make_shared<media::LibraryEncoderBackend>();
    auto encoder = media::SoftwareVideoEncoder::make(backend, std::nullopt, [](media::LogLevel, const std::string&) {});
    encoder->configure(config, protocol::StreamID{1}, protocol::ConfigurationID{1}, std::make_shared<NullHandler>());
    auto session = backend->open(config, media::EncoderTuning{});
    RawEncoder raw(config);

    Timings ours, bare, library;
    for (int i = 0; i < frames; ++i) {
        auto picture = renderer.render(i * 8);
        hostcore::CapturedFrame frame;
        frame.pixelBuffer = picture;
        frame.captureTime = protocol::HostTimestamp{static_cast<std::uint64_t>(i) * 16'666 + 1};
        auto t = Clock::now();
        encoder->encode(frame, {});
        ours.add(i, std::chrono::duration<double, std::micro>(Clock::now() - t).count());
        media::EncoderFrameRequest request;
        request.presentationTime = i;
        request.forceKeyframe = i == 0;
        t = Clock::now();
        session.session->encode(*picture, request, [](media::EncoderOutput) {});
        bare.add(i, std::chrono::duration<double, std::micro>(Clock::now() - t).count());
        library.add(i, raw.encode(*picture, i, i == 0));
    }
    const char* name = codec == protocol::VideoCodec::hevc ? "x265_encoder_encode" : "x264_encoder_encode";
    std::printf("encode %s %dx%d:\n  encoder  %s\n  session  %s\n  raw %s  %s\n"
                "  ratio to raw: encoder key %.2f, p50 %.2f, p95 %.2f; session key %.2f, p50 %.2f, p95 %.2f\n",
                std::string(protocol::caseName(codec)).c_str(), width, height, ours.text().c_str(),
                bare.text().c_str(), name, library.text().c_str(), ratio(ours.key, library.key),
                ratio(percentile(ours.predicted, 0.5), percentile(library.predicted, 0.5)),
                ratio(percentile(ours.predicted, 0.95), percentile(library.predicted, 0.95)),
                ratio(bare.key, library.key),
                ratio(percentile(bare.predicted, 0.5), percentile(library.predicted, 0.5)),
                ratio(percentile(bare.predicted, 0.95), percentile(library.predicted, 0.95)));
}

// Our capture+encode path for `seconds` at 60 frames per second: latency, frames and CPU.
void pathBench(const std::string& display, int width, int height, int seconds) {
    auto queue = std::make_shared<platform::AsioSerialQueue>("capture.base");
    auto source = media::X11CaptureSource::make(queue, display, nullptr, [](media::LogLevel, const std::string&) {});
    auto encoder = media::SoftwareVideoEncoder::make(std::make_shared<media::LibraryEncoderBackend>(), std::nullopt,
                                                     [](media::LogLevel, const std::string&) {});
    auto latencies = std::make_shared<Latencies>();
    hostcore::EncoderConfiguration ec;
    ec.codec = protocol::VideoCodec::h264;
    ec.size = {width, height};
    ec.frameRate = 60;
    ec.targetBitrate = 8'000'000;
    encoder->configure(ec, protocol::StreamID{1}, protocol::ConfigurationID{1}, latencies);
    auto handler = std::make_shared<FrameTimes>();
    handler->encoder = encoder;
    hostcore::CaptureConfiguration c;
    c.displayID = media::X11CaptureSource::monitors(display)[0].id;
    c.outputSize = {width, height};
    c.maxFrameRate = 60;
    double cpu = 0;
    {
        Scribbler scribbler(display, width, height);
        const double before = cpuSeconds(RUSAGE_SELF);
        source->start(c, handler);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        source->stop();
        cpu = cpuSeconds(RUSAGE_SELF) - before;
    }
    std::lock_guard lock(latencies->mutex);
    std::printf("path capture→encoded (H.264 %dx%d@60): latency p50 %.1f ms p95 %.1f ms; %.1f frames/s; CPU %.0f%% "
                "of one core (drawing client included)\n",
                width, height, percentile(latencies->micros, 0.5) / 1000, percentile(latencies->micros, 0.95) / 1000,
                double(latencies->micros.size()) / seconds, 100 * cpu / seconds);
}

bool haveFfmpeg() { return system("command -v ffmpeg >/dev/null 2>&1") == 0; }

struct FfmpegRun {
    double frames = 0; // as ffmpeg reports them, 0 when unknown
    double cpu = 0;    // seconds of its CPU
};

// `ffmpeg -f x11grab -framerate 60` of the display's top-left width × height for `seconds`, with the
// given output arguments.
FfmpegRun runFfmpeg(const std::string& display, int width, int height, int seconds,
                    const std::vector<std::string>& output) {
    const std::string log = "/tmp/druvel-bench-ffmpeg-" + std::to_string(getpid()) + ".log";
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string duration = std::to_string(seconds);
    std::vector<std::string> arguments = {"ffmpeg", "-nostdin",  "-hide_banner", "-loglevel",   "info",
                                          "-f",     "x11grab",   "-framerate",   "60",          "-video_size",
                                          size,     "-i",        display,        "-t",          duration};
    arguments.insert(arguments.end(), output.begin(), output.end());
    std::vector<char*> argv;
    for (auto& a : arguments) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(log.c_str(), "w", stderr)) {
            _exit(127);
        }
        execvp("ffmpeg", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    FfmpegRun run;
    run.cpu = cpuSeconds(RUSAGE_CHILDREN) - before;
    if (FILE* f = fopen(log.c_str(), "r")) {
        char chunk[4096];
        std::string all;
        while (std::size_t n = fread(chunk, 1, sizeof chunk, f)) {
            all.append(chunk, n);
        }
        fclose(f);
        const auto at = all.rfind("frame=");
        if (at != std::string::npos) {
            run.frames = std::atof(all.c_str() + at + 6);
        }
    }
    unlink(log.c_str());
    return run;
}

void ffmpegBench(const std::string& display, int width, int height, int seconds) {
    if (!haveFfmpeg()) {
        std::printf("ffmpeg: not installed, comparison skipped\n");
        return;
    }
    Scribbler scribbler(display, width, height);
    const auto run = runFfmpeg(display, width, height, seconds,
                               {"-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-b:v", "8M",
                                "-f", "null", "-"});
    std::printf("ffmpeg x11grab + libx264 veryfast zerolatency %dx%d@60 for %d s: frames %.0f (%.1f/s); CPU %.0f%% of "
                "one core\n",
                width, height, seconds, run.frames, run.frames / seconds, 100 * run.cpu / seconds);
}

// Counts frames and nothing else.
struct FrameCounter final : hostcore::CaptureFrameHandler {
    std::atomic<std::uint64_t> frames{0};
    void didCaptureFrame(hostcore::CaptureSource&, const hostcore::CapturedFrame&) override { frames.fetch_add(1); }
    void didStopCapture(hostcore::CaptureSource&, std::exception_ptr) override {}
};

hostcore::CaptureConfiguration wholeDisplay(const std::string& display, int width, int height, bool showsCursor) {
    hostcore::CaptureConfiguration c;
    c.displayID = media::X11CaptureSource::monitors(display)[0].id;
    c.outputSize = {width, height};
    c.maxFrameRate = 60;
    c.showsCursor = showsCursor;
    return c;
}

void waitForFirstFrame(const FrameCounter& counter) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (counter.frames.load() == 0 && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The process's CPU over `seconds` of a still screen: without capture (the baseline), then with a
// 60 frames/s capture running with the client drawing the cursor and with the host drawing it.
void stillBench(const std::string& display, int width, int height, int seconds) {
    auto queue = std::make_shared<platform::AsioSerialQueue>("capture.base");
    const auto window = [&](const char* what, std::uint64_t frames, double cpu) {
        std::printf("still screen %dx%d, %s: %.4f cores (%.0f ms of CPU in %d s), %llu frames\n", width, height,
                    what, cpu / seconds, cpu * 1000, seconds, static_cast<unsigned long long>(frames));
    };
    {
        const double before = cpuSeconds(RUSAGE_SELF);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        window("no capture (baseline)", 0, cpuSeconds(RUSAGE_SELF) - before);
    }
    for (const bool showsCursor : {false, true}) {
        auto source =
            media::X11CaptureSource::make(queue, display, nullptr, [](media::LogLevel, const std::string&) {});
        auto counter = std::make_shared<FrameCounter>();
        source->start(wholeDisplay(display, width, height, showsCursor), counter);
        waitForFirstFrame(*counter);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto framesBefore = counter->frames.load();
        const double before = cpuSeconds(RUSAGE_SELF);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double cpu = cpuSeconds(RUSAGE_SELF) - before;
        const auto frames = counter->frames.load() - framesBefore;
        source->stop();
        window(showsCursor ? "capture at 60/s, cursor drawn by the host" : "capture at 60/s, cursor drawn by the client",
               frames, cpu);
    }
}

// Frames delivered per second from a screen changing 60 times a second, with a 60 frames/s plan,
// beside ffmpeg's x11grab at 60 frames/s on the same screen.
void deliveredBench(const std::string& display, int width, int height, int seconds) {
    Scribbler scribbler(display, width, height, std::chrono::microseconds(16'667));
    auto queue = std::make_shared<platform::AsioSerialQueue>("capture.base");
    auto source = media::X11CaptureSource::make(queue, display, nullptr, [](media::LogLevel, const std::string&) {});
    auto counter = std::make_shared<FrameCounter>();
    source->start(wholeDisplay(display, width, height, false), counter);
    waitForFirstFrame(*counter);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto framesBefore = counter->frames.load();
    const auto t0 = Clock::now();
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto frames = counter->frames.load() - framesBefore;
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    source->stop();
    const double ours = double(frames) / elapsed;
    std::printf("delivered %dx%d, screen changing 60/s, plan 60/s: ours %.1f frames/s (CPU %.0f%% of one core, "
                "drawing client included)",
                width, height, ours, 100 * cpu / elapsed);
    if (!haveFfmpeg()) {
        std::printf("; ffmpeg not installed\n");
        return;
    }
    const auto run =
        runFfmpeg(display, width, height, seconds, {"-fps_mode", "passthrough", "-c:v", "wrapped_avframe", "-f", "null", "-"});
    const double theirs = run.frames / seconds;
    std::printf("; ffmpeg x11grab %.1f frames/s (CPU %.0f%% of one core); ratio %.2f\n", theirs,
                100 * run.cpu / seconds, ours / std::max(theirs, 1.0));
}

// The capture's CPU per frame when only part of the screen changes 60 times a second (a window of
// a quarter of the screen redrawn, a 200-pixel blink), against the whole screen changing: the
// process's CPU with the painting client alone (the baseline) is taken off.
void partialBench(const std::string& display, int width, int height, int seconds) {
    const struct {
        const char* what;
        ScribbleArea area;
    } scenes[] = {
        {"whole screen", {0, 0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)}},
        {"quarter of the screen",
         {static_cast<std::int16_t>(width / 4 + 1), static_cast<std::int16_t>(height / 4 + 1),
          static_cast<std::uint16_t>(width / 2), static_cast<std::uint16_t>(height / 2)}},
        {"200-pixel blink", {static_cast<std::int16_t>(width / 3 + 1), static_cast<std::int16_t>(height / 3 + 1), 2, 100}},
    };
    auto queue = std::make_shared<platform::AsioSerialQueue>("capture.base");
    for (const auto& scene : scenes) {
        Scribbler scribbler(display, width, height, std::chrono::microseconds(16'667), scene.area);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        double cpu = cpuSeconds(RUSAGE_SELF);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double baseline = cpuSeconds(RUSAGE_SELF) - cpu;

        auto source = media::X11CaptureSource::make(queue, display, nullptr, [](media::LogLevel, const std::string&) {});
        auto counter = std::make_shared<FrameCounter>();
        source->start(wholeDisplay(display, width, height, false), counter);
        waitForFirstFrame(*counter);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto framesBefore = counter->frames.load();
        cpu = cpuSeconds(RUSAGE_SELF);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double withCapture = cpuSeconds(RUSAGE_SELF) - cpu;
        const auto frames = counter->frames.load() - framesBefore;
        source->stop();
        std::printf("partial %dx%d, %s changing 60/s: capture %.0f us of CPU per frame (%llu frames, %.1f/s); "
                    "painting client alone %.0f ms of CPU in %d s\n",
                    width, height, scene.what, 1e6 * (withCapture - baseline) / double(std::max<std::uint64_t>(frames, 1)),
                    static_cast<unsigned long long>(frames), double(frames) / seconds, baseline * 1000, seconds);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (!testsupport::XvfbServer::available()) {
        std::printf("media_pipeline: Xvfb not installed, skipped\n");
        return 0;
    }
    const bool captureOnly = argc > 1 && std::string(argv[1]) == "capture";
    std::printf("media_pipeline on %u cores\n", std::thread::hardware_concurrency());
    if (argc > 1 && std::string(argv[1]) == "large") {
        // A 4K screen over the pixel budget: grabbed and scaled to what the planner sends.
        testsupport::XvfbServer server(3840, 2160);
        captureBench(server.display(), 3840, 2160, {3248, 1824});
        captureBench(server.display(), 3840, 2160, {3248, 1824}, {0, 0, 3840, 2160});
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "partial") {
        for (const auto& [width, height] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
            testsupport::XvfbServer server(width, height);
            partialBench(server.display(), width, height, 4);
        }
        return 0;
    }
    for (const auto& [width, height] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
        testsupport::XvfbServer server(width, height);
        stillBench(server.display(), width, height, 5);
        deliveredBench(server.display(), width, height, 5);
    }
    if (captureOnly) {
        return 0;
    }
    {
        testsupport::XvfbServer server(1920, 1080);
        captureBench(server.display(), 1280, 720);
        captureBench(server.display(), 1920, 1080);
    }
    for (const auto codec : {protocol::VideoCodec::h264, protocol::VideoCodec::hevc}) {
        encodeBench(codec, 1280, 720, 60);
        encodeBench(codec, 1920, 1080, 60);
        encodeBench(codec, 2560, 1440, 40);
    }
    {
        testsupport::XvfbServer server(1280, 720);
        pathBench(server.display(), 1280, 720, 4);
        ffmpegBench(server.display(), 1280, 720, 4);
    }
    return 0;
}
