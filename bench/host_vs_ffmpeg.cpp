// The host's CPU per delivered frame next to `ffmpeg -f x11grab -framerate 60 … -c:v libx264
// -preset superfast -tune zerolatency` in the same run, on the same screen and the same cores.
//
// Each screen is a private Xvfb with a scene of its own: a separate process (its CPU counted for
// neither side) puts pre-rendered pictures on the root window through MIT-SHM at a steady 60 per
// second. The pictures are the synthetic text page scrolled 4 rows a frame, forwards and back
// through a ring of 30, either over the whole screen or in a window of half the width and half the
// height over a still page (a typical desktop change). Each picture carries its ring index as a row
// of eight black or white 16 × 16 blocks at the top left of the changing area, so that a decoded
// picture can be matched to its source.
//
//   - Ours: the whole host as the program builds it (composition root), streaming over loopback
//     UDP to the test client in this process, watched for 2 s and then measured for 6 s. The host's
//     CPU is the process's CPU less the client's threads (their own CPU clocks), divided by the
//     frames the client received. The client keeps the access units and decodes them after the
//     timed window; after a lost frame it asks for a keyframe, as a phone does, and the pictures
//     until that keyframe are left out of the quality.
//   - Theirs: `ffmpeg -f x11grab -framerate 60 -fps_mode passthrough -pix_fmt yuv420p -c:v libx264
//     -preset superfast -tune zerolatency` (HEVC: libx265 ultrafast) for 8 s, given the bit rate
//     ours spent with a VBV of four frame intervals as ours has, written to a file and decoded after
//     it ends. Its CPU (wait4) is divided by the frames it encoded; bits and quality are taken
//     after the same 2 s of warm-up.
//     A screen larger than the host's pixel budget (3840 × 2160) is streamed smaller: ffmpeg is
//     then given `-vf scale=W:H` to the size the host's stream has.
//   - Quality: bits per frame, and the luma PSNR of every decoded picture against its source
//     converted with the matrix and range the stream signals (ours: BT.709 video range; ffmpeg
//     signals none, and libswscale's default is BT.601 video range); a scaled picture against the
//     source's luma averaged over the area each of its pixels covers. Ours also prints the capture →
//     encoded time of its frames (p50, p95), from the frames' own timestamps.
//   - The H.264 preset: libx264 opened with the host's own parameters at veryfast and at superfast
//     on the same pictures, at constant quantisers 22, 26 and 30: CPU per frame, bits and PSNR, and
//     from those curves the bits superfast needs for veryfast's PSNR and its PSNR at veryfast's bits.
//   - The H.264 slice threads (`threads`, libx264 alone): the host's parameters with 1 … 6 threads,
//     libx264's automatic count and the host's own, on the same pictures at quantiser 26 fed at 60
//     per second: CPU per frame, wall time of one encode call (p50, p95), bits and PSNR.
//   - The unchanged blocks (`unchanged`, libx264 alone): the host's parameters, one slice, at
//     quantisers 22 and 28 on the same pictures, given no unchanged blocks, every block whose bytes
//     did not change, or the host's map: CPU per frame, bits and PSNR.
//
// Numbers are printed, never checked. Needs Xvfb, ffmpeg and a keyring of its own: started by hand
// it runs itself again through tests/e2e/run-e2e-tests.sh like bench_e2e_loopback.
// Usage: bench_host_vs_ffmpeg [row]   row: h264-720-whole, h264-720-quarter, h264-1080-whole,
//                                     h264-1080-quarter, hevc-1080-whole, h264-1440-whole,
//                                     h264-2160-whole, h264-2160-quarter, presets (after the H.264
//                                     host rows, for the bits the host spends; default: all),
//                                     threads (libx264 alone: slice-thread counts 1 … 6, libx264's
//                                     own choice and the host's, paced at 60 frames/s, up to 1080p;
//                                     not in "all"),
//                                     unchanged (libx264 alone: no unchanged blocks, every one, the
//                                     host's map, up to 1080p; not in "all")

#include "app/media/EncoderTuning.h"
#include "app/media/SyntheticFrameRenderer.h"
#include "app/media/UnchangedMacroblocks.h"
#include "app/media/X264Backend.h"
#include "bench/PairedClient.h"
#include "tests/client/TestClient.h"
#include "tests/client/VideoDecoder.h"
#include "tests/e2e/HostUnderTest.h"
#include "tests/e2e/PrivateKeyring.h"
#include "tests/support/XvfbServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <x264.h>
}

extern char** environ;

using namespace druvel;
using namespace std::chrono_literals;
using testclient::Clock;
using testclient::TestClient;

namespace {

constexpr int ringSize = 30;
constexpr int scrollRows = 4;
constexpr int markerBits = 8;
constexpr int markerBlock = 16;
constexpr int sceneRate = 60;
constexpr auto bound = 30s;
constexpr auto warmUp = 2s;
constexpr auto window = 6s;
// ffmpeg runs as long as ours is watched, warm-up included; its bits and quality are taken over
// the part after the warm-up, its CPU over the whole run (start-up included).
constexpr int ffmpegSeconds = 8;

// The ring index shown at tick t: forwards through the ring, then back, so that every step is a
// scroll of the same size.
int pingPong(std::int64_t tick) {
    const std::int64_t period = 2 * (ringSize - 1);
    const auto r = static_cast<int>(tick % period);
    return r < ringSize ? r : static_cast<int>(period) - r;
}

struct Scene {
    bool whole = true;
    int width = 0, height = 0;
    // The changing area.
    int x = 0, y = 0, w = 0, h = 0;

    static Scene make(bool whole, int width, int height) {
        Scene s{whole, width, height, 0, 0, width, height};
        if (!whole) {
            s.w = (width / 2) & ~1;
            s.h = (height / 2) & ~1;
            s.x = (width / 4) & ~1;
            s.y = (height / 4) & ~1;
        }
        return s;
    }
    std::size_t backgroundBytes() const { return std::size_t(width) * std::size_t(height) * 4; }
    std::size_t areaBytes() const { return std::size_t(w) * std::size_t(h) * 4; }
    std::size_t totalBytes() const { return backgroundBytes() + areaBytes() * ringSize; }
    std::size_t areaOffset(int k) const { return backgroundBytes() + areaBytes() * std::size_t(k); }
    std::string name() const {
        return std::to_string(width) + "x" + std::to_string(height) + (whole ? " whole screen" : " quarter window");
    }
};

std::uint8_t clampByte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// NV12 (BT.709, video range) to BGRX.
void nv12ToBgrx(const hostcore::FrameBuffer& picture, std::uint8_t* out, int width, int height) {
    const auto* luma = picture.lumaPlane().data();
    const auto* chroma = picture.chromaPlane().data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double Y = 1.164383 * (luma[std::size_t(y) * picture.lumaStride() + std::size_t(x)] - 16);
            const auto* uv = chroma + std::size_t(y / 2) * picture.chromaStride() + std::size_t(x / 2) * 2;
            const double U = uv[0] - 128.0, V = uv[1] - 128.0;
            std::uint8_t* p = out + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
            p[0] = clampByte(Y + 2.112402 * U);
            p[1] = clampByte(Y - 0.213249 * U - 0.532909 * V);
            p[2] = clampByte(Y + 1.792741 * V);
            p[3] = 0;
        }
    }
}

// Luma of a BGRX pixel under a matrix, video or full range.
struct Matrix {
    double kr, kb;
    bool fullRange;
    const char* name;
};
constexpr Matrix bt709{0.2126, 0.0722, false, "BT.709 video range"};
constexpr Matrix bt601{0.299, 0.114, false, "BT.601 video range"};
constexpr Matrix bt601Full{0.299, 0.114, true, "BT.601 full range"};
constexpr Matrix bt709Full{0.2126, 0.0722, true, "BT.709 full range"};

double lumaOf(const std::uint8_t* bgrx, const Matrix& m) {
    const double y = m.kr * bgrx[2] + (1 - m.kr - m.kb) * bgrx[1] + m.kb * bgrx[0];
    return m.fullRange ? y : 16 + y * 219.0 / 255.0;
}

// The pre-rendered pictures of a scene in a memory file the painter process maps too: the still
// background (whole screen), then the ring of pictures of the changing area.
class SceneFrames {
public:
    explicit SceneFrames(const Scene& scene) : scene_(scene) {
        fd_ = memfd_create("druvel-bench-scene", 0);
        if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(scene.totalBytes())) != 0) {
            throw std::runtime_error("memfd");
        }
        void* map = mmap(nullptr, scene.totalBytes(), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (map == MAP_FAILED) {
            throw std::runtime_error("mmap");
        }
        base_ = static_cast<std::uint8_t*>(map);
        {
            media::SyntheticFrameRenderer page(scene.width, scene.height);
            nv12ToBgrx(*page.render(scene.height / 3), base_, scene.width, scene.height);
        }
        media::SyntheticFrameRenderer area(scene.w, scene.h);
        for (int k = 0; k < ringSize; ++k) {
            std::uint8_t* out = base_ + scene.areaOffset(k);
            nv12ToBgrx(*area.render(std::int64_t(k) * scrollRows), out, scene.w, scene.h);
            for (int bit = 0; bit < markerBits; ++bit) {
                const std::uint8_t level = (k >> bit) & 1 ? 255 : 0;
                for (int y = 0; y < markerBlock; ++y) {
                    std::memset(out + (std::size_t(y) * std::size_t(scene.w) + std::size_t(bit * markerBlock)) * 4, level,
                                markerBlock * 4);
                }
            }
        }
    }
    ~SceneFrames() {
        munmap(base_, scene_.totalBytes());
        close(fd_);
    }
    SceneFrames(const SceneFrames&) = delete;
    SceneFrames& operator=(const SceneFrames&) = delete;

    int fd() const { return fd_; }
    const Scene& scene() const { return scene_; }

    // The BGRX pixel at (x, y) of the screen showing ring picture k.
    const std::uint8_t* pixel(int k, int x, int y) const {
        const auto& s = scene_;
        if (x >= s.x && x < s.x + s.w && y >= s.y && y < s.y + s.h) {
            return base_ + s.areaOffset(k) + (std::size_t(y - s.y) * std::size_t(s.w) + std::size_t(x - s.x)) * 4;
        }
        return base_ + (std::size_t(y) * std::size_t(s.width) + std::size_t(x)) * 4;
    }

    // The screen's luma for ring picture k under a matrix, at width × height (made once). A size
    // other than the screen's is the screen's luma averaged over the area each picture pixel
    // covers, a neutral reference for any scaler's output.
    const std::vector<std::uint8_t>& luma(int k, const Matrix& m, int width, int height) {
        auto& planes = luma_[std::string(m.name) + " " + std::to_string(width) + "x" + std::to_string(height)];
        planes.resize(ringSize);
        auto& plane = planes[std::size_t(k)];
        if (!plane.empty()) {
            return plane;
        }
        const int sw = scene_.width, sh = scene_.height;
        plane.resize(std::size_t(width) * std::size_t(height));
        if (width == sw && height == sh) {
            for (int y = 0; y < sh; ++y) {
                for (int x = 0; x < sw; ++x) {
                    plane[std::size_t(y) * std::size_t(sw) + std::size_t(x)] = clampByte(lumaOf(pixel(k, x, y), m));
                }
            }
            return plane;
        }
        // The share of source pixel s in picture pixel o along one axis of n source and count picture pixels.
        const auto coverage = [](int o, int count, int n) {
            const double f = double(n) / count;
            const double from = o * f, to = (o + 1) * f;
            std::vector<std::pair<int, double>> taps;
            for (int s = int(std::floor(from)); s < std::min(n, int(std::ceil(to))); ++s) {
                const double w = (std::min(to, s + 1.0) - std::max(from, double(s))) / f;
                if (w > 0) {
                    taps.emplace_back(s, w);
                }
            }
            return taps;
        };
        std::vector<double> rows(std::size_t(width) * std::size_t(sh));
        for (int x = 0; x < width; ++x) {
            const auto taps = coverage(x, width, sw);
            for (int y = 0; y < sh; ++y) {
                double sum = 0;
                for (const auto& [s, w] : taps) {
                    sum += w * lumaOf(pixel(k, s, y), m);
                }
                rows[std::size_t(y) * std::size_t(width) + std::size_t(x)] = sum;
            }
        }
        for (int y = 0; y < height; ++y) {
            const auto taps = coverage(y, height, sh);
            for (int x = 0; x < width; ++x) {
                double sum = 0;
                for (const auto& [s, w] : taps) {
                    sum += w * rows[std::size_t(s) * std::size_t(width) + std::size_t(x)];
                }
                plane[std::size_t(y) * std::size_t(width) + std::size_t(x)] = clampByte(sum);
            }
        }
        return plane;
    }

    // The screen for ring picture k as NV12, BT.709 video range (for feeding libx264 directly).
    std::vector<std::uint8_t> nv12(int k) const {
        const auto& s = scene_;
        std::vector<std::uint8_t> out(std::size_t(s.width) * std::size_t(s.height) * 3 / 2);
        for (int y = 0; y < s.height; ++y) {
            for (int x = 0; x < s.width; ++x) {
                out[std::size_t(y) * std::size_t(s.width) + std::size_t(x)] = clampByte(lumaOf(pixel(k, x, y), bt709));
            }
        }
        std::uint8_t* chroma = out.data() + std::size_t(s.width) * std::size_t(s.height);
        for (int y = 0; y < s.height; y += 2) {
            for (int x = 0; x < s.width; x += 2) {
                double r = 0, g = 0, b = 0;
                for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
                    const auto* p = pixel(k, x + dx, y + dy);
                    b += p[0] / 4.0;
                    g += p[1] / 4.0;
                    r += p[2] / 4.0;
                }
                const double yy = bt709.kr * r + (1 - bt709.kr - bt709.kb) * g + bt709.kb * b;
                auto* uv = chroma + std::size_t(y / 2) * std::size_t(s.width) + std::size_t(x);
                uv[0] = clampByte(128 + (b - yy) / (2 * (1 - bt709.kb)) * 224.0 / 255.0);
                uv[1] = clampByte(128 + (r - yy) / (2 * (1 - bt709.kr)) * 224.0 / 255.0);
            }
        }
        return out;
    }

    // Every ring picture as NV12, in ring order.
    std::vector<std::vector<std::uint8_t>> nv12Ring() const {
        std::vector<std::vector<std::uint8_t>> ring;
        for (int k = 0; k < ringSize; ++k) {
            ring.push_back(nv12(k));
        }
        return ring;
    }

private:
    Scene scene_;
    int fd_ = -1;
    std::uint8_t* base_ = nullptr;
    std::map<std::string, std::vector<std::vector<std::uint8_t>>> luma_;
};

// ---- The painter process ------------------------------------------------------------------------

// bench_host_vs_ffmpeg --paint DISPLAY FD WIDTH HEIGHT WHOLE: puts the background once (quarter
// scenes), then ring picture pingPong(t) at tick t, 60 ticks a second, until it is killed.
int paint(char** argv) {
    const std::string display = argv[2];
    const int fd = std::atoi(argv[3]);
    const Scene scene = Scene::make(std::atoi(argv[6]) != 0, std::atoi(argv[4]), std::atoi(argv[5]));
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c) != 0) {
        std::fprintf(stderr, "painter: cannot open %s\n", display.c_str());
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, screen->root, 0, nullptr);
    const xcb_shm_seg_t segment = xcb_generate_id(c);
    // The server takes a duplicate; ours stays open for nothing else.
    if (auto* error = xcb_request_check(c, xcb_shm_attach_fd_checked(c, segment, dup(fd), 1))) {
        std::fprintf(stderr, "painter: MIT-SHM attach failed (%d)\n", error->error_code);
        std::free(error);
        return 1;
    }
    const auto put = [&](int x, int y, int w, int h, std::size_t offset) {
        xcb_shm_put_image(c, screen->root, gc, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0, 0,
                          static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), screen->root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment,
                          static_cast<std::uint32_t>(offset));
        // Waits until the server has drawn it: the picture is on the screen at its tick.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    };
    if (!scene.whole) {
        put(0, 0, scene.width, scene.height, 0);
    }
    const auto start = Clock::now();
    const auto tickLength = std::chrono::duration<double>(1.0 / sceneRate);
    std::int64_t last = -1;
    while (xcb_connection_has_error(c) == 0) {
        const auto tick = static_cast<std::int64_t>((Clock::now() - start) / tickLength);
        if (tick != last) {
            put(scene.x, scene.y, scene.w, scene.h, scene.areaOffset(pingPong(tick)));
            last = tick;
        }
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>((tick + 1) * tickLength));
    }
    return 1;
}

class Painter {
public:
    Painter(const std::string& display, const SceneFrames& frames) {
        char self[4096] = {};
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        const auto& s = frames.scene();
        std::vector<std::string> arguments = {std::string(self, std::size_t(std::max<ssize_t>(length, 0))),
                                              "--paint",
                                              display,
                                              std::to_string(frames.fd()),
                                              std::to_string(s.width),
                                              std::to_string(s.height),
                                              s.whole ? "1" : "0"};
        std::vector<char*> argv;
        for (auto& a : arguments) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("cannot start the painter");
        }
        // Lets the first pictures land before anything looks.
        std::this_thread::sleep_for(300ms);
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            throw std::runtime_error("the painter ended at once");
        }
    }
    ~Painter() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

private:
    pid_t pid_ = -1;
};

// ---- Measuring ------------------------------------------------------------------------------------

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::set<pid_t> threadIds() {
    std::set<pid_t> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                ids.insert(static_cast<pid_t>(std::atoi(entry->d_name)));
            }
        }
        closedir(dir);
    }
    return ids;
}

// The CPU time of one thread of this process, through its CPU clock (as pthread_getcpuclockid
// makes it: per-thread, scheduler time).
double threadCpuSeconds(pid_t tid) {
    const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);
    timespec now{};
    if (clock_gettime(clock, &now) != 0) {
        return 0;
    }
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double threadsCpuSeconds(const std::set<pid_t>& ids) {
    double sum = 0;
    for (const auto id : ids) {
        sum += threadCpuSeconds(id);
    }
    return sum;
}

// The ring index a picture of width × height shows (the screen scaled to that size), from the
// marker's blocks; none when they are not clearly black or white.
std::optional<int> markerOf(const std::uint8_t* luma, std::size_t stride, int width, int height, const Scene& s) {
    const double fx = double(width) / s.width, fy = double(height) / s.height;
    const int y0 = int(std::ceil((s.y + 4) * fy)), y1 = std::max(y0 + 1, int((s.y + 12) * fy));
    int k = 0;
    for (int bit = 0; bit < markerBits; ++bit) {
        const int x0 = int(std::ceil((s.x + bit * markerBlock + 4) * fx));
        const int x1 = std::max(x0 + 1, int((s.x + bit * markerBlock + 12) * fx));
        double sum = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                sum += luma[std::size_t(y) * stride + std::size_t(x)];
            }
        }
        const double mean = sum / double((y1 - y0) * (x1 - x0));
        if (mean > 60 && mean < 180) {
            return std::nullopt;
        }
        k |= (mean >= 180 ? 1 : 0) << bit;
    }
    if (k >= ringSize) {
        return std::nullopt;
    }
    return k;
}

struct Quality {
    std::size_t decoded = 0;
    std::size_t matched = 0;
    // Pictures showing the same source picture as the one before.
    std::size_t repeats = 0;
    std::optional<int> last;
    double psnrSum = 0;
    std::string matrix;

    void add(const std::uint8_t* luma, std::size_t stride, int width, int height, SceneFrames& frames, const Matrix& m) {
        ++decoded;
        const auto& s = frames.scene();
        if (width > s.width || height > s.height) {
            return;
        }
        const auto k = markerOf(luma, stride, width, height, s);
        if (!k) {
            return;
        }
        repeats += k == last ? 1 : 0;
        last = k;
        const auto& source = frames.luma(*k, m, width, height);
        double squares = 0;
        for (int y = 0; y < height; ++y) {
            const auto* row = luma + std::size_t(y) * stride;
            const auto* expected = source.data() + std::size_t(y) * std::size_t(width);
            for (int x = 0; x < width; ++x) {
                const double d = double(row[x]) - double(expected[x]);
                squares += d * d;
            }
        }
        const double mse = squares / (double(width) * double(height));
        psnrSum += mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 100;
        ++matched;
        matrix = m.name;
    }
    double psnr() const { return matched > 0 ? psnrSum / double(matched) : 0; }
};

struct Result {
    double framesPerSecond = 0;
    double cpuPerFrameMs = 0;
    double bitsPerFrame = 0;
    double bitsPerSecond = 0;
    // The encoded size (ours: the stream's; ffmpeg is given the same).
    protocol::PixelSize encoded;
    Quality quality;
    std::string note;
};

std::string describeQuality(const Quality& q) {
    char line[200];
    std::snprintf(line, sizeof line, "PSNR-Y %.2f dB (%zu of %zu pictures matched, %zu repeats, %s)", q.psnr(), q.matched,
                  q.decoded, q.repeats, q.matrix.empty() ? "-" : q.matrix.c_str());
    return line;
}

// ---- ffmpeg -------------------------------------------------------------------------------------------

bool haveFfmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

// Decodes an Annex B stream with libavcodec's parser; calls `picture` with every decoded frame and
// the size of its access unit (one picture out per unit, in order: no B-frames here).
void decodeStream(const std::vector<std::uint8_t>& bytes, protocol::VideoCodec codec,
                  const std::function<void(const AVFrame&, std::size_t)>& picture) {
    const AVCodecID id = codec == protocol::VideoCodec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    const AVCodec* decoder = avcodec_find_decoder(id);
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    AVCodecParserContext* parser = av_parser_init(id);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    context->thread_count = 4;
    if (avcodec_open2(context, decoder, nullptr) < 0) {
        std::fprintf(stderr, "cannot open the decoder\n");
        return;
    }
    std::deque<std::size_t> sizes;
    const auto drain = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            const std::size_t unit = sizes.empty() ? 0 : sizes.front();
            if (!sizes.empty()) {
                sizes.pop_front();
            }
            picture(*frame, unit);
            av_frame_unref(frame);
        }
    };
    std::size_t at = 0;
    while (true) {
        std::uint8_t* data = nullptr;
        int size = 0;
        const int remaining = static_cast<int>(bytes.size() - at);
        const int used = av_parser_parse2(parser, context, &data, &size, remaining > 0 ? bytes.data() + at : nullptr,
                                          remaining, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        at += std::size_t(std::max(used, 0));
        if (size > 0) {
            packet->data = data;
            packet->size = size;
            sizes.push_back(std::size_t(size));
            avcodec_send_packet(context, packet);
            drain();
        }
        if (remaining == 0 && size == 0) {
            break;
        }
    }
    avcodec_send_packet(context, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    av_parser_close(parser);
    avcodec_free_context(&context);
}

const Matrix& signalledMatrix(const AVFrame& frame) {
    const bool full = frame.color_range == AVCOL_RANGE_JPEG;
    if (frame.colorspace == AVCOL_SPC_BT709) {
        return full ? bt709Full : bt709;
    }
    // Unspecified: libswscale's default conversion, BT.601.
    return full ? bt601Full : bt601;
}

// `outputSize`: the size ours streamed; ffmpeg scales to it when it is not the screen's.
Result runFfmpeg(const std::string& display, SceneFrames& frames, protocol::VideoCodec codec, double bitsPerSecond,
                 protocol::PixelSize outputSize) {
    const auto& s = frames.scene();
    const bool hevc = codec == protocol::VideoCodec::hevc;
    const std::string output = "/tmp/druvel-bench-ffmpeg-" + std::to_string(getpid()) + (hevc ? ".hevc" : ".h264");
    const std::string rate = std::to_string(static_cast<long>(bitsPerSecond));
    const std::string buffer = std::to_string(static_cast<long>(bitsPerSecond * 4 / sceneRate));
    std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "fatal",
                                          "-f", "x11grab", "-draw_mouse", "0", "-framerate", std::to_string(sceneRate),
                                          "-video_size", std::to_string(s.width) + "x" + std::to_string(s.height),
                                          "-i", display, "-t", std::to_string(ffmpegSeconds),
                                          // Every grabbed picture encoded once (no duplicates made up
                                          // for late grabs), in 4:2:0 as ours (ffmpeg would otherwise
                                          // pick 4:4:4 for x264 and planar RGB for x265 from BGR0).
                                          "-fps_mode", "passthrough", "-pix_fmt", "yuv420p",
                                          "-c:v", hevc ? "libx265" : "libx264",
                                          "-preset", hevc ? "ultrafast" : "superfast", "-tune", "zerolatency",
                                          "-b:v", rate, "-maxrate", rate, "-bufsize", buffer};
    if (hevc) {
        arguments.insert(arguments.end(), {"-x265-params", "log-level=error"});
    }
    if (outputSize.width > 0 && (outputSize.width != s.width || outputSize.height != s.height)) {
        arguments.insert(arguments.end(),
                         {"-vf", "scale=" + std::to_string(outputSize.width) + ":" + std::to_string(outputSize.height)});
    }
    arguments.insert(arguments.end(), {"-f", hevc ? "hevc" : "h264", "-y", output});
    std::vector<char*> argv;
    for (auto& a : arguments) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    Result result;
    pid_t pid = -1;
    const auto started = Clock::now();
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
        result.note = "ffmpeg did not start";
        return result;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::ifstream file(output, std::ios::binary);
    const std::vector<std::uint8_t> stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::size_t encoded = 0;
    decodeStream(stream, codec, [&](const AVFrame&, std::size_t) { ++encoded; });
    const auto skipped = static_cast<std::size_t>(double(encoded) * std::chrono::duration<double>(warmUp).count() /
                                                  ffmpegSeconds);
    std::size_t index = 0;
    double bits = 0;
    decodeStream(stream, codec, [&](const AVFrame& frame, std::size_t unit) {
        if (index++ < skipped) {
            return;
        }
        bits += 8.0 * double(unit);
        result.quality.add(frame.data[0], std::size_t(frame.linesize[0]), frame.width, frame.height, frames,
                           signalledMatrix(frame));
    });
    unlink(output.c_str());
    const double measured = double(std::max<std::size_t>(encoded - skipped, 1));
    result.framesPerSecond = double(encoded) / ffmpegSeconds;
    result.cpuPerFrameMs = 1000 * cpu / double(std::max<std::size_t>(encoded, 1));
    result.bitsPerFrame = bits / measured;
    result.bitsPerSecond = result.bitsPerFrame * result.framesPerSecond;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result.note = "ffmpeg failed; ";
    }
    char note[120];
    std::snprintf(note, sizeof note, "%.1f s of wall time for %d s of input", wall, ffmpegSeconds);
    result.note += note;
    return result;
}

// ---- Ours ---------------------------------------------------------------------------------------------

struct Host {
    e2e::HostUnderTest host{hostcore::HostInfo{"bench", "PC", "Debian 12", "1.0"}};
    bench::PairedClient paired;

    bool pair() { return paired.pair(host, bound); }

    Result run(SceneFrames& frames, protocol::VideoCodec codec) {
        struct Kept {
            std::mutex lock;
            std::vector<protocol::EncodedVideoFrame> units;
            std::vector<bool> inWindow;
            std::atomic<bool> recording{false};
        };
        auto kept = std::make_shared<Kept>();
        TestClient::Options options;
        options.codecs = {codec};
        options.keepPictures = false;
        options.decodeEveryFrame = false;
        options.onEncodedFrame = [kept](const protocol::EncodedVideoFrame& frame) {
            std::lock_guard guard(kept->lock);
            kept->units.push_back(frame);
            kept->inWindow.push_back(kept->recording.load());
        };
        Result result;
        const auto before = threadIds();
        auto client = std::make_unique<TestClient>(paired.identity, options);
        client->connect(paired.endpoint, paired.hostKey);
        std::set<pid_t> clientThreads;
        for (const auto id : threadIds()) {
            if (!before.contains(id)) {
                clientThreads.insert(id);
            }
        }
        client->sendHello();
        if (!client->waitUntil([](const auto& e) { return !testclient::framesIn(e).empty(); }, bound)) {
            result.note = "no frame arrived";
            return result;
        }
        // As a phone does: a keyframe asked for after every lost frame.
        std::size_t lossesSeen = 0;
        const auto watchFor = [&](Clock::duration length) {
            const auto until = Clock::now() + length;
            while (Clock::now() < until) {
                std::this_thread::sleep_for(std::min<Clock::duration>(50ms, until - Clock::now()));
                std::size_t losses = 0;
                std::optional<protocol::StreamID> stream;
                for (const auto& event : client->events()) {
                    if (const auto* lost = std::get_if<testclient::LostFrame>(&event.value)) {
                        ++losses;
                        stream = lost->stream;
                    }
                }
                if (losses > lossesSeen && stream) {
                    client->requestKeyframe(*stream, protocol::KeyframeReason::unrecoverableLoss);
                }
                lossesSeen = losses;
            }
        };
        watchFor(warmUp);
        const double cpu0 = processCpuSeconds();
        const double client0 = threadsCpuSeconds(clientThreads);
        const auto t0 = Clock::now();
        kept->recording = true;
        watchFor(window);
        kept->recording = false;
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        const double clientCpu = threadsCpuSeconds(clientThreads) - client0;
        const double hostCpu = processCpuSeconds() - cpu0 - clientCpu;
        std::string stream = "no stream configuration";
        if (const auto configurations = testclient::messagesIn<protocol::StreamConfiguration>(client->events());
            !configurations.empty()) {
            const auto& last = configurations.back();
            stream = "stream " + std::to_string(last.encodedSize.width) + "x" + std::to_string(last.encodedSize.height) +
                     ", target " + std::to_string(last.targetBitrate / 1000) + " kbit/s";
            result.encoded = last.encodedSize;
        }
        std::size_t lost = 0;
        for (const auto& event : client->events()) {
            lost += std::holds_alternative<testclient::LostFrame>(event.value) ? 1 : 0;
        }
        client->sendGoodbye();
        client->waitUntil([](const auto& e) { return testclient::closeReasonIn(e).has_value(); }, bound);
        client.reset();

        std::lock_guard guard(kept->lock);
        testclient::VideoDecoder decoder(codec);
        std::size_t delivered = 0;
        double bits = 0;
        // After a lost frame the pictures are wrong until the next keyframe: not decoded.
        std::optional<std::uint64_t> expected;
        bool broken = false;
        // Capture → encoded (the frames' own timestamps, microseconds) of the frames in the window.
        std::vector<double> latencies;
        for (std::size_t i = 0; i < kept->units.size(); ++i) {
            const auto& metadata = kept->units[i].metadata;
            const auto number = static_cast<std::uint64_t>(metadata.frameNumber.rawValue);
            if (metadata.flags.contains(protocol::VideoFrameFlags::keyframe)) {
                broken = false;
            } else if (expected && number != *expected) {
                broken = true;
            }
            expected = number + 1;
            std::optional<testclient::DecodedPicture> picture;
            try {
                if (!broken) {
                    picture = decoder.decode(kept->units[i]);
                }
            } catch (const testclient::VideoDecodeError&) {
            }
            if (!kept->inWindow[i]) {
                continue;
            }
            ++delivered;
            bits += 8.0 * double(kept->units[i].payload.size());
            latencies.push_back(double(metadata.encodeCompleteTime.rawValue) - double(metadata.captureTime.rawValue));
            if (picture) {
                result.quality.add(picture->y.data(), std::size_t(picture->width), picture->width, picture->height, frames,
                                   bt709);
            } else {
                ++result.quality.decoded; // counted, not matched
            }
        }
        result.framesPerSecond = double(delivered) / elapsed;
        result.cpuPerFrameMs = 1000 * hostCpu / std::max(double(delivered), 1.0);
        result.bitsPerFrame = bits / std::max(double(delivered), 1.0);
        result.bitsPerSecond = bits / elapsed;
        std::sort(latencies.begin(), latencies.end());
        const auto percentile = [&](double p) {
            return latencies.empty() ? 0.0 : latencies[std::size_t(p * double(latencies.size() - 1))] / 1000;
        };
        char note[320];
        std::snprintf(note, sizeof note,
                      "%s; capture → encoded p50 %.1f ms p95 %.1f ms; %zu client threads, their CPU %.0f ms taken "
                      "off; %zu frames lost",
                      stream.c_str(), percentile(0.5), percentile(0.95), clientThreads.size(), 1000 * clientCpu, lost);
        result.note = note;
        return result;
    }
};

// ---- libx264 directly: the preset ----------------------------------------------------------------

// One encode of the ring at a constant quantiser: the preset's rate-quality point, free of the rate
// control's settling (libx264's average-rate control takes seconds to climb to its target, which
// the host's per-frame quantisers avoid).
struct PresetPoint {
    int qp = 0;
    double cpuPerFrameMs = 0;
    double bitsPerFrame = 0;
    double psnr = 0;
    // Wall time of one x264_encoder_encode call (keyframe aside), and the slices the encoder used.
    double wallP50Ms = 0;
    double wallP95Ms = 0;
    int slices = 0;
};

// How a ring is fed: the thread count (none: the host's own choice) and whether the pictures come
// at the scene's rate, as on a screen (idle slice threads then sleep between frames and must be
// woken for each), or back to back.
struct Feeding {
    std::optional<int> threads;
    bool paced = false;
    // Per picture, the blocks handed to libx264 as unchanged (`mb_info`); none when empty.
    const std::vector<std::vector<std::uint8_t>>* unchanged = nullptr;
};

PresetPoint encodeWithPreset(const std::vector<std::vector<std::uint8_t>>& ring, const Scene& s, const char* preset,
                             int qp, int frames, const Feeding& feeding = {}) {
    hostcore::EncoderConfiguration config;
    config.codec = protocol::VideoCodec::h264;
    config.size = {s.width, s.height};
    config.frameRate = sceneRate;
    config.targetBitrate = 4'000'000;
    x264_param_t p;
    media::x264Parameters(p, config, media::EncoderTuning{}, preset);
    p.rc.i_rc_method = X264_RC_CQP;
    p.rc.i_qp_constant = qp;
    p.rc.i_vbv_max_bitrate = 0;
    p.rc.i_vbv_buffer_size = 0;
    if (feeding.threads) {
        p.i_threads = *feeding.threads;
    }
    x264_t* encoder = x264_encoder_open(&p);
    PresetPoint result;
    result.qp = qp;
    {
        x264_param_t used;
        x264_encoder_parameters(encoder, &used);
        result.slices = std::max(used.i_slice_count, 1);
    }
    double bits = 0;
    std::vector<std::uint8_t> stream;
    std::vector<double> walls;
    const auto interval = std::chrono::microseconds(1'000'000 / sceneRate);
    auto next = std::chrono::steady_clock::now();
    const double cpu0 = processCpuSeconds();
    for (int i = 0; i < frames; ++i) {
        if (feeding.paced) {
            std::this_thread::sleep_until(next);
            next += interval;
        }
        auto& picture = ring[std::size_t(pingPong(i))];
        x264_picture_t in;
        x264_picture_init(&in);
        in.img.i_csp = X264_CSP_NV12;
        in.img.i_plane = 2;
        in.img.plane[0] = const_cast<std::uint8_t*>(picture.data());
        in.img.i_stride[0] = s.width;
        in.img.plane[1] = const_cast<std::uint8_t*>(picture.data()) + std::size_t(s.width) * std::size_t(s.height);
        in.img.i_stride[1] = s.width;
        in.i_pts = i;
        in.i_type = i == 0 ? X264_TYPE_IDR : X264_TYPE_AUTO;
        if (feeding.unchanged && !(*feeding.unchanged)[std::size_t(i)].empty()) {
            in.prop.mb_info = const_cast<std::uint8_t*>((*feeding.unchanged)[std::size_t(i)].data());
            in.prop.mb_info_free = nullptr;
        }
        x264_nal_t* nals = nullptr;
        int count = 0;
        x264_picture_t out;
        const auto started = std::chrono::steady_clock::now();
        const int size = x264_encoder_encode(encoder, &nals, &count, &in, &out);
        if (size > 0) {
            stream.insert(stream.end(), nals[0].p_payload, nals[0].p_payload + size);
        }
        if (i > 0) { // the keyframe aside, as the screen rows measure a running stream
            bits += 8.0 * std::max(size, 0);
            walls.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        }
    }
    const double cpu = processCpuSeconds() - cpu0;
    x264_encoder_close(encoder);
    std::sort(walls.begin(), walls.end());
    if (!walls.empty()) {
        result.wallP50Ms = walls[walls.size() / 2];
        result.wallP95Ms = walls[std::min(walls.size() - 1, walls.size() * 95 / 100)];
    }
    // One picture out per picture in, in order: the i-th decoded picture is ring[pingPong(i)].
    int index = 0;
    double psnr = 0;
    decodeStream(stream, protocol::VideoCodec::h264, [&](const AVFrame& frame, std::size_t) {
        const auto& source = ring[std::size_t(pingPong(index))];
        double squares = 0;
        for (int y = 0; y < s.height; ++y) {
            const auto* row = frame.data[0] + std::size_t(y) * std::size_t(frame.linesize[0]);
            const auto* expected = source.data() + std::size_t(y) * std::size_t(s.width);
            for (int x = 0; x < s.width; ++x) {
                const double d = double(row[x]) - double(expected[x]);
                squares += d * d;
            }
        }
        const double mse = squares / (double(s.width) * double(s.height));
        if (index > 0) {
            psnr += mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 100;
        }
        ++index;
    });
    result.cpuPerFrameMs = 1000 * cpu / frames;
    result.bitsPerFrame = bits / (frames - 1);
    result.psnr = psnr / std::max(index - 1, 1);
    return result;
}

// y at x on the piecewise-linear curve through (xs, ys) (xs ascending); none outside it.
std::optional<double> interpolate(const std::vector<std::pair<double, double>>& curve, double x) {
    for (std::size_t i = 1; i < curve.size(); ++i) {
        const auto [x0, y0] = curve[i - 1];
        const auto [x1, y1] = curve[i];
        if (x >= x0 && x <= x1 && x1 > x0) {
            return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
        }
    }
    return std::nullopt;
}

// veryfast against superfast at the same quantisers; the PSNR difference at equal bits and the
// bits difference at equal PSNR from the curves (log of bits against PSNR).
void presets(const Scene& s, double hostBitsPerFrame) {
    const auto ring = SceneFrames(s).nv12Ring();
    constexpr int count = 90;
    constexpr int qps[] = {22, 26, 30};
    std::vector<PresetPoint> veryfast, superfast;
    for (const int qp : qps) {
        veryfast.push_back(encodeWithPreset(ring, s, "veryfast", qp, count));
        superfast.push_back(encodeWithPreset(ring, s, "superfast", qp, count));
    }
    std::printf("  %s (the host spent %.0f bits/frame on it):\n", s.name().c_str(), hostBitsPerFrame);
    double cpuRatio = 0;
    for (std::size_t i = 0; i < veryfast.size(); ++i) {
        const auto& v = veryfast[i];
        const auto& f = superfast[i];
        std::printf("    QP %d: veryfast %6.2f ms/frame %8.0f bits/frame PSNR-Y %.2f dB; superfast %6.2f ms/frame "
                    "%8.0f bits/frame PSNR-Y %.2f dB\n",
                    v.qp, v.cpuPerFrameMs, v.bitsPerFrame, v.psnr, f.cpuPerFrameMs, f.bitsPerFrame, f.psnr);
        cpuRatio += f.cpuPerFrameMs / std::max(v.cpuPerFrameMs, 1e-9) / double(veryfast.size());
    }
    const auto curve = [](const std::vector<PresetPoint>& points, bool psnrOfBits) {
        std::vector<std::pair<double, double>> c;
        for (const auto& p : points) {
            const double logBits = std::log(std::max(p.bitsPerFrame, 1.0));
            c.emplace_back(psnrOfBits ? logBits : p.psnr, psnrOfBits ? p.psnr : logBits);
        }
        std::sort(c.begin(), c.end());
        return c;
    };
    const auto superPsnr = curve(superfast, true);
    const auto superBits = curve(superfast, false);
    std::string psnrAtBits, bitsAtPsnr;
    for (const auto& v : veryfast) {
        char text[64];
        if (const auto p = interpolate(superPsnr, std::log(std::max(v.bitsPerFrame, 1.0)))) {
            std::snprintf(text, sizeof text, " %+.2f dB (QP %d)", *p - v.psnr, v.qp);
            psnrAtBits += text;
        }
        if (const auto b = interpolate(superBits, v.psnr)) {
            std::snprintf(text, sizeof text, " %+.1f %% (QP %d)", 100 * (std::exp(*b) / v.bitsPerFrame - 1), v.qp);
            bitsAtPsnr += text;
        }
    }
    std::printf("    superfast ÷ veryfast: CPU %.2f×; PSNR at veryfast's bits:%s; bits for veryfast's PSNR:%s\n", cpuRatio,
                psnrAtBits.empty() ? " out of range" : psnrAtBits.c_str(),
                bitsAtPsnr.empty() ? " out of range" : bitsAtPsnr.c_str());
}

// The slice-thread count on the same pictures at a constant quantiser, fed at the scene's rate:
// each slice restarts prediction (bits), each thread is woken per frame (CPU), and more threads
// shorten the wall time of one encode call (latency).
void threads(const Scene& s) {
    const auto ring = SceneFrames(s).nv12Ring();
    constexpr int count = 120;
    constexpr int qp = 26;
    std::printf("  %s, QP %d, %d frames at %d/s (keyframe aside):\n", s.name().c_str(), qp, count, sceneRate);
    std::optional<PresetPoint> single;
    const std::pair<const char*, std::optional<int>> counts[] = {
        {"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"6", 6}, {"auto", X264_THREADS_AUTO}, {"host", std::nullopt}};
    for (const auto& [label, n] : counts) {
        const auto point = encodeWithPreset(ring, s, media::x264Preset, qp, count, Feeding{n, true});
        if (!single) {
            single = point;
        }
        std::printf("    threads %-4s %2d slices: %6.2f ms CPU/frame (%.2f×), encode call p50 %6.2f ms p95 %6.2f ms, "
                    "%8.0f bits/frame (%+5.1f %%), PSNR-Y %.2f dB (%+.2f)\n",
                    label, point.slices, point.cpuPerFrameMs, point.cpuPerFrameMs / std::max(single->cpuPerFrameMs, 1e-9),
                    point.wallP50Ms, point.wallP95Ms, point.bitsPerFrame,
                    100 * (point.bitsPerFrame / std::max(single->bitsPerFrame, 1.0) - 1), point.psnr,
                    point.psnr - single->psnr);
        std::fflush(stdout);
    }
}

// The unchanged blocks handed to libx264 (the host's parameters, one slice, constant quantisers,
// unpaced) on the same pictures: none, every block whose bytes are as in the picture before, and
// the host's map (`UnchangedMacroblocks`: only those that code as skipped with no motion). Maps
// are made before the timed loop.
void unchangedBlocks(const Scene& s) {
    const auto ring = SceneFrames(s).nv12Ring();
    constexpr int count = 240;
    const int columns = (s.width + 15) / 16, rows = (s.height + 15) / 16;
    std::vector<std::vector<std::uint8_t>> every(count), host(count);
    auto pool = hostcore::FramePool::make({s.width, s.height}, 1);
    media::UnchangedMacroblocks unchanged;
    double everyMarked = 0, hostMarked = 0;
    for (int i = 0; i < count; ++i) {
        const auto& picture = ring[std::size_t(pingPong(i))];
        {
            auto frame = pool->acquire();
            const std::size_t luma = std::size_t(s.width) * std::size_t(s.height);
            for (int y = 0; y < s.height; ++y) {
                std::memcpy(frame->lumaPlane().data() + std::size_t(y) * frame->lumaStride(),
                            picture.data() + std::size_t(y) * std::size_t(s.width), std::size_t(s.width));
            }
            for (int y = 0; y < s.height / 2; ++y) {
                std::memcpy(frame->chromaPlane().data() + std::size_t(y) * frame->chromaStride(),
                            picture.data() + luma + std::size_t(y) * std::size_t(s.width), std::size_t(s.width));
            }
            if (!unchanged.compare(*frame, host[std::size_t(i)])) {
                continue;
            }
        }
        const auto& before = ring[std::size_t(pingPong(i - 1))];
        auto& map = every[std::size_t(i)];
        map.assign(std::size_t(columns * rows), X264_MBINFO_CONSTANT);
        const auto mark = [&](int height, std::size_t offset, int blockRows) {
            for (int y = 0; y < height; ++y) {
                for (int column = 0; column < columns; ++column) {
                    const std::size_t at = offset + std::size_t(y) * std::size_t(s.width) + std::size_t(column * 16);
                    if (std::memcmp(&picture[at], &before[at], std::size_t(std::min(16, s.width - column * 16))) != 0) {
                        map[std::size_t((y / blockRows) * columns + column)] = 0;
                    }
                }
            }
        };
        mark(s.height, 0, 16);
        mark(s.height / 2, std::size_t(s.width) * std::size_t(s.height), 8);
        everyMarked += double(std::count(map.begin(), map.end(), X264_MBINFO_CONSTANT)) / (count - 1);
        hostMarked += double(std::count(host[std::size_t(i)].begin(), host[std::size_t(i)].end(),
                                        media::UnchangedMacroblocks::unchanged)) /
                      (count - 1);
    }
    std::printf("  %s, %d frames (keyframe aside), %d blocks a picture; marked unchanged on average: every unchanged "
                "block %.0f, the host's map %.0f\n",
                s.name().c_str(), count, columns * rows, everyMarked, hostMarked);
    for (const int qp : {22, 28}) {
        const auto none = encodeWithPreset(ring, s, media::x264Preset, qp, count, Feeding{1, false, nullptr});
        const auto all = encodeWithPreset(ring, s, media::x264Preset, qp, count, Feeding{1, false, &every});
        const auto ours = encodeWithPreset(ring, s, media::x264Preset, qp, count, Feeding{1, false, &host});
        const auto line = [&](const char* label, const PresetPoint& p) {
            std::printf("    QP %d %-22s %6.2f ms CPU/frame (%.2f×), %8.0f bits/frame (%+5.1f %%), PSNR-Y %.2f dB (%+.2f)\n",
                        qp, label, p.cpuPerFrameMs, p.cpuPerFrameMs / std::max(none.cpuPerFrameMs, 1e-9), p.bitsPerFrame,
                        100 * (p.bitsPerFrame / std::max(none.bitsPerFrame, 1.0) - 1), p.psnr, p.psnr - none.psnr);
        };
        line("none", none);
        line("every unchanged block", all);
        line("the host's map", ours);
        std::fflush(stdout);
    }
}

// ---- Rows ---------------------------------------------------------------------------------------------

struct Row {
    const char* name;
    protocol::VideoCodec codec;
    int width, height;
    bool whole;
    double goal; // ours ÷ ffmpeg, CPU per frame; 0: none
};

constexpr Row rows[] = {
    {"h264-720-whole", protocol::VideoCodec::h264, 1280, 720, true, 0.8},
    {"h264-720-quarter", protocol::VideoCodec::h264, 1280, 720, false, 0.3},
    {"h264-1080-whole", protocol::VideoCodec::h264, 1920, 1080, true, 0.8},
    {"h264-1080-quarter", protocol::VideoCodec::h264, 1920, 1080, false, 0.3},
    {"hevc-1080-whole", protocol::VideoCodec::hevc, 1920, 1080, true, 0},
    {"h264-1440-whole", protocol::VideoCodec::h264, 2560, 1440, true, 0.8},
    {"h264-2160-whole", protocol::VideoCodec::h264, 3840, 2160, true, 0.8},
    {"h264-2160-quarter", protocol::VideoCodec::h264, 3840, 2160, false, 0.5},
};

void printRow(const Row& row, const Result& ours, const Result& theirs) {
    const bool hevc = row.codec == protocol::VideoCodec::hevc;
    std::printf("%s (%s at %dx%d, %s):\n", row.name, hevc ? "HEVC" : "H.264", row.width, row.height,
                row.whole ? "whole screen changing" : "quarter-screen window changing");
    std::printf("  ours   %5.1f frames/s, %6.2f ms CPU/frame, %8.0f bits/frame (%.2f Mbit/s), %s\n         %s\n",
                ours.framesPerSecond, ours.cpuPerFrameMs, ours.bitsPerFrame, ours.bitsPerSecond / 1e6,
                describeQuality(ours.quality).c_str(), ours.note.c_str());
    std::printf("  ffmpeg %5.1f frames/s, %6.2f ms CPU/frame, %8.0f bits/frame (%.2f Mbit/s), %s\n         "
                "x11grab + %s; %s\n",
                theirs.framesPerSecond, theirs.cpuPerFrameMs, theirs.bitsPerFrame, theirs.bitsPerSecond / 1e6,
                describeQuality(theirs.quality).c_str(),
                hevc ? "libx265 ultrafast zerolatency" : "libx264 superfast zerolatency", theirs.note.c_str());
    const double ratio = ours.cpuPerFrameMs / std::max(theirs.cpuPerFrameMs, 1e-9);
    // A grab showing the same picture as the one before (the scene painter was late) is a frame
    // all the same, but a cheap one: the rate of new pictures shows how many there were.
    const auto newPictures = [](const Result& r) {
        const double repeated = r.quality.matched > 0 ? double(r.quality.repeats) / double(r.quality.matched) : 0;
        return r.framesPerSecond * (1 - repeated);
    };
    std::printf("  new pictures/s: ours %.1f, ffmpeg %.1f\n", newPictures(ours), newPictures(theirs));
    if (row.goal > 0) {
        std::printf("  CPU per frame, ours ÷ ffmpeg: %.2f× (goal ≤ %.1f×); PSNR ours − ffmpeg %+.2f dB\n", ratio, row.goal,
                    ours.quality.psnr() - theirs.quality.psnr());
    } else {
        std::printf("  CPU per frame, ours ÷ ffmpeg: %.2f× (goal ≤ 1×); frames/s ours ÷ ffmpeg %.2f× (goal ≥ 1×); "
                    "PSNR ours − ffmpeg %+.2f dB\n",
                    ratio, ours.framesPerSecond / std::max(theirs.framesPerSecond, 1e-9),
                    ours.quality.psnr() - theirs.quality.psnr());
    }
    std::fflush(stdout);
}

int runAll(const std::string& only) {
    if (!testsupport::XvfbServer::available() || !haveFfmpeg()) {
        std::fprintf(stderr, "bench_host_vs_ffmpeg: needs Xvfb and ffmpeg on PATH\n");
        return 2;
    }
    std::printf("Host vs ffmpeg, CPU per delivered frame, same screen, same run, %u cores\n",
                std::thread::hardware_concurrency());
    // The bit rate ours spent per screen, for the preset comparison.
    std::map<std::string, double> spent;
    for (const auto& size : {std::pair{1280, 720}, std::pair{1920, 1080}, std::pair{2560, 1440}, std::pair{3840, 2160}}) {
        std::vector<const Row*> wanted;
        for (const auto& row : rows) {
            if (row.width == size.first && (only.empty() || only == row.name || only == "presets")) {
                wanted.push_back(&row);
            }
        }
        if (wanted.empty()) {
            continue;
        }
        testsupport::XvfbServer server(size.first, size.second);
        ::setenv("DISPLAY", server.display().c_str(), 1);
        Host host;
        if (!host.pair()) {
            std::fprintf(stderr, "bench_host_vs_ffmpeg: pairing failed\n");
            return 1;
        }
        for (const Row* row : wanted) {
            if (only == "presets" && row->codec != protocol::VideoCodec::h264) {
                continue;
            }
            SceneFrames frames(Scene::make(row->whole, row->width, row->height));
            Painter painter(server.display(), frames);
            const auto ours = host.run(frames, row->codec);
            spent[row->name] = ours.bitsPerFrame;
            if (only == "presets") {
                continue;
            }
            const auto theirs = runFfmpeg(server.display(), frames, row->codec, ours.bitsPerSecond, ours.encoded);
            printRow(*row, ours, theirs);
        }
        host.host.stop();
    }
    if (only.empty() || only == "presets") {
        std::printf("libx264 with the host's parameters, veryfast against superfast, same pictures, constant quantisers "
                    "(90 frames, keyframe aside):\n");
        for (const auto& row : rows) {
            if (row.codec == protocol::VideoCodec::h264 && spent.contains(row.name) && spent[row.name] > 0) {
                presets(Scene::make(row.whole, row.width, row.height), spent[row.name]);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 7 && std::string(argv[1]) == "--paint") {
        return paint(argv);
    }
    // The row: the first argument that is not an option (scripts/bench passes Google Benchmark
    // options, which are ignored here).
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') {
            only = argv[i];
        }
    }
    if (only == "unchanged") { // libx264 alone: no X server, no ffmpeg, no keyring
        std::printf("libx264 with the host's parameters at %s, unchanged blocks handed over, same pictures\n",
                    media::x264Preset);
        for (const auto& row : rows) {
            if (row.codec == protocol::VideoCodec::h264 && row.width <= 1920) {
                unchangedBlocks(Scene::make(row.whole, row.width, row.height));
            }
        }
        return 0;
    }
    if (only == "threads") { // libx264 alone: no X server, no ffmpeg, no keyring
        std::printf("libx264 with the host's parameters at %s, slice threads, same pictures, %u cores\n", media::x264Preset,
                    std::thread::hardware_concurrency());
        for (const auto& row : rows) {
            if (row.codec == protocol::VideoCodec::h264 && row.width <= 1920) {
                threads(Scene::make(row.whole, row.width, row.height));
            }
        }
        return 0;
    }
    const bool known = only.empty() || only == "presets" ||
                       std::any_of(std::begin(rows), std::end(rows), [&](const Row& row) { return only == row.name; });
    if (!known) {
        std::fprintf(stderr, "usage: bench_host_vs_ffmpeg [threads | unchanged | presets");
        for (const auto& row : rows) {
            std::fprintf(stderr, " | %s", row.name);
        }
        std::fprintf(stderr, "]\n");
        return 2;
    }
    // Runs itself again inside a private session bus with a keyring of its own.
    if (const auto status = e2e::runInsidePrivateKeyring("bench_host_vs_ffmpeg", DRUVEL_SOURCE_DIR "/tests/e2e/run-e2e-tests.sh",
                                                         only.empty() ? std::vector<std::string>{}
                                                                      : std::vector<std::string>{only})) {
        return *status;
    }
    try {
        return runAll(only);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_host_vs_ffmpeg: %s\n", error.what());
        return 1;
    }
}
