// The whole host over loopback UDP, measured from the phone's side with the test client, on a
// private Xvfb of 1280 × 720 (the host built by the composition root, as the program builds it):
//   1. time from Hello to the first decoded keyframe, for H.264 and HEVC;
//   2. X drawing → decoded picture latency, p50 and p95: the test draws a rectangle and notes the
//      time just before the request; the client notes when it decoded the first picture showing
//      it. Host, client and drawing run in this one process, so both times come from one clock;
//   3. frames per second sent (the host's own count) and received (the client's) under continuous
//      drawing, and the host's CPU per stream: the process's CPU time less the client's decoding
//      thread (the client's transport thread, small, stays in the figure);
//   4. threads and resident memory sampled over a run with continuous drawing (60 s unless the
//      first argument says otherwise), then after Goodbye and after the host stops: no growth.
// Numbers are printed, never checked. Needs Xvfb and a keyring of its own: started by hand, it runs
// itself again through tests/e2e/run-e2e-tests.sh, which starts a private session bus and keyring.
// Usage: bench_e2e_loopback [soak seconds]

#include "bench/PairedClient.h"
#include "platform/Hex.h"
#include "security/Digests.h"
#include "tests/client/TestClient.h"
#include "tests/e2e/HostUnderTest.h"
#include "tests/e2e/PrivateKeyring.h"
#include "tests/e2e/ScreenPainter.h"
#include "tests/support/XvfbServer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

using namespace druvel;
using namespace std::chrono_literals;
using testclient::Clock;
using testclient::ReceivedEvent;
using testclient::ReceivedFrame;
using testclient::TestClient;

namespace {

constexpr auto bound = 30s;
constexpr std::array<e2e::Rgb, 4> quadrants{{{200, 40, 40}, {40, 180, 60}, {50, 60, 200}, {220, 200, 60}}};

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Threads and resident kilobytes of this process, from /proc/self/status.
std::pair<long, long> threadsAndResident() {
    std::ifstream status("/proc/self/status");
    std::string line;
    long threads = 0;
    long resident = 0;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            threads = std::strtol(line.c_str() + 8, nullptr, 10);
        } else if (line.rfind("VmRSS:", 0) == 0) {
            resident = std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return {threads, resident};
}

bool near(const testclient::PlaneMeans& seen, const testclient::PlaneMeans& expected) {
    return std::abs(seen.y - expected.y) <= 4 && std::abs(seen.u - expected.u) <= 4 && std::abs(seen.v - expected.v) <= 4;
}

// What the client's callback watches for: the bottom-right quadrant showing a colour.
struct Watch {
    std::mutex lock;
    std::condition_variable seen;
    std::optional<testclient::PlaneMeans> expected;
    Clock::time_point decodedAt;
    bool found = false;
    // The CPU time of the client's decoding thread, read on that thread with every frame.
    std::atomic<double> clientThreadCpu{0};
    std::atomic<long> frames{0};
};

struct Bench {
    testsupport::XvfbServer& server;
    e2e::ScreenPainter painter{server.display()};
    e2e::HostUnderTest host{hostcore::HostInfo{"bench", "PC", "Debian 12", "1.0"}};
    bench::PairedClient paired;

    explicit Bench(testsupport::XvfbServer& s) : server(s) {}

    bool pair() { return paired.pair(host, bound); }

    std::unique_ptr<TestClient> connect(protocol::VideoCodec codec, Watch* watch) {
        TestClient::Options options;
        options.codecs = {codec};
        options.keepPictures = false;
        if (watch != nullptr) {
            options.onEvent = [watch](const ReceivedEvent& event) {
                const auto* frame = std::get_if<ReceivedFrame>(&event.value);
                if (frame == nullptr) {
                    return;
                }
                watch->frames += 1;
                watch->clientThreadCpu = threadCpuSeconds();
                if (!frame->picture) {
                    return;
                }
                std::lock_guard guard(watch->lock);
                if (watch->expected && !watch->found && near(frame->picture->quadrantMeans()[3], *watch->expected)) {
                    watch->found = true;
                    watch->decodedAt = frame->decodedAt;
                    watch->seen.notify_all();
                }
            };
        }
        auto client = std::make_unique<TestClient>(paired.identity, options);
        client->connect(paired.endpoint, paired.hostKey);
        return client;
    }

    static void goodbye(TestClient& client) {
        client.sendGoodbye();
        client.waitUntil([](const auto& e) { return testclient::closeReasonIn(e).has_value(); }, bound);
    }

    static bool waitForSilence(const TestClient& client, Clock::duration quiet) {
        const auto deadline = Clock::now() + bound;
        while (Clock::now() < deadline) {
            Clock::time_point last{};
            for (const auto& event : client.events()) {
                if (std::holds_alternative<ReceivedFrame>(event.value)) {
                    last = event.at;
                }
            }
            if (Clock::now() - last >= quiet) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    void helloToFirstKeyframe(protocol::VideoCodec codec) {
        std::vector<double> samples;
        for (int i = 0; i < 5; ++i) {
            auto client = connect(codec, nullptr);
            const auto hello = Clock::now();
            client->sendHello();
            if (!client->waitUntil(
                    [](const auto& events) {
                        const auto frames = testclient::framesIn(events);
                        return !frames.empty() && frames.front().decodeError.empty();
                    },
                    bound)) {
                std::printf("  %s: no decoded keyframe\n", std::string(protocol::caseName(codec)).c_str());
                return;
            }
            samples.push_back(milliseconds(testclient::framesIn(client->events()).front().decodedAt - hello));
            goodbye(*client);
        }
        std::printf("  %-5s Hello → first decoded keyframe: median %.1f ms, min %.1f, max %.1f (%zu sessions)\n",
                    std::string(protocol::caseName(codec)).c_str(), percentile(samples, 0.5),
                    *std::min_element(samples.begin(), samples.end()), *std::max_element(samples.begin(), samples.end()),
                    samples.size());
    }

    void drawingToPicture(protocol::VideoCodec codec) {
        Watch watch;
        auto client = connect(codec, &watch);
        client->sendHello();
        client->waitUntil([](const auto& e) { return !testclient::framesIn(e).empty(); }, bound);
        waitForSilence(*client, 500ms);
        const std::array<e2e::Rgb, 2> colours{{{120, 40, 160}, {30, 150, 150}}};
        std::vector<double> samples;
        int missed = 0;
        for (int i = 0; i < 40; ++i) {
            const auto colour = colours[static_cast<std::size_t>(i % 2)];
            {
                std::lock_guard guard(watch.lock);
                watch.expected = testclient::bt709VideoRange(colour.r, colour.g, colour.b);
                watch.found = false;
            }
            const auto drawn = Clock::now();
            painter.fillQuadrant(3, colour);
            std::unique_lock guard(watch.lock);
            if (watch.seen.wait_for(guard, 5s, [&] { return watch.found; })) {
                samples.push_back(milliseconds(watch.decodedAt - drawn));
            } else {
                ++missed;
            }
            guard.unlock();
            // Lets the refinement of this change pass, as after a person's edit.
            std::this_thread::sleep_for(150ms);
        }
        std::printf("  %-5s drawing → decoded picture: p50 %.1f ms, p95 %.1f ms (%zu changes%s)\n",
                    std::string(protocol::caseName(codec)).c_str(), percentile(samples, 0.5), percentile(samples, 0.95),
                    samples.size(), missed > 0 ? (", " + std::to_string(missed) + " not seen in 5 s").c_str() : "");
        goodbye(*client);
        painter.fillQuadrant(3, quadrants[3]);
    }

    // Draws a moving bar in the bottom-right quadrant until `stop`, `interval` apart (0: at once).
    std::thread drawContinuously(std::atomic<bool>& stop, std::chrono::milliseconds interval) {
        return std::thread([this, &stop, interval] {
            e2e::ScreenPainter own(server.display());
            int step = 0;
            while (!stop) {
                const int x = 640 + (step * 8) % 560;
                own.fill(640, 360, 640, 360, quadrants[3]);
                own.fill(x, 400, 80, 280, e2e::Rgb{20, 20, 20});
                ++step;
                if (interval.count() > 0) {
                    std::this_thread::sleep_for(interval);
                }
            }
        });
    }

    void continuousDrawing(protocol::VideoCodec codec, std::chrono::seconds length) {
        Watch watch;
        auto client = connect(codec, &watch);
        client->sendHello();
        client->waitUntil([](const auto& e) { return !testclient::framesIn(e).empty(); }, bound);
        std::atomic<bool> stop{false};
        auto drawer = drawContinuously(stop, 0ms);
        std::this_thread::sleep_for(1s);
        const long framesBefore = watch.frames;
        const double cpuBefore = processCpuSeconds();
        const double clientBefore = watch.clientThreadCpu;
        const auto start = Clock::now();
        std::vector<double> sent;
        while (Clock::now() - start < length) {
            std::this_thread::sleep_for(1s);
            if (const auto& connection = host.snapshot().connection; connection && connection->sentFPS > 0) {
                sent.push_back(connection->sentFPS);
            }
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const double received = double(watch.frames - framesBefore) / elapsed;
        const double hostCpu = (processCpuSeconds() - cpuBefore) - (watch.clientThreadCpu - clientBefore);
        stop = true;
        drawer.join();
        std::size_t lost = 0;
        for (const auto& event : client->events()) {
            lost += std::holds_alternative<testclient::LostFrame>(event.value) ? 1 : 0;
        }
        std::printf("  %-5s continuous drawing: %.1f frames/s sent (host), %.1f received (client), %zu lost; "
                    "host CPU %.0f %% of one core for the stream (client decoding %.0f %%)\n",
                    std::string(protocol::caseName(codec)).c_str(), percentile(sent, 0.5), received, lost,
                    100 * hostCpu / elapsed, 100 * (watch.clientThreadCpu - clientBefore) / elapsed);
        goodbye(*client);
    }

    void soak(std::chrono::seconds length) {
        const auto [threads0, resident0] = threadsAndResident();
        std::printf("  before the session: %ld threads, %ld kB resident\n", threads0, resident0);
        Watch watch;
        auto client = connect(protocol::VideoCodec::h264, &watch);
        client->sendHello();
        std::atomic<bool> stop{false};
        auto drawer = drawContinuously(stop, 33ms);
        const auto start = Clock::now();
        const auto sampleEvery = std::max<Clock::duration>(length / 6, 1s);
        auto next = start + sampleEvery;
        while (Clock::now() - start < length) {
            std::this_thread::sleep_until(std::min(next, start + length));
            const auto [threads, resident] = threadsAndResident();
            std::printf("  after %5.0f s: %ld threads, %ld kB resident, %ld frames received\n",
                        std::chrono::duration<double>(Clock::now() - start).count(), threads, resident,
                        watch.frames.load());
            next += sampleEvery;
        }
        stop = true;
        drawer.join();
        goodbye(*client);
        client.reset();
        std::this_thread::sleep_for(1s);
        const auto [threads1, resident1] = threadsAndResident();
        std::printf("  after Goodbye: %ld threads, %ld kB resident\n", threads1, resident1);
    }
};

} // namespace

int main(int argc, char** argv) {
    // The soak's length: the first argument that is a number (scripts/bench passes Google Benchmark
    // options, which are ignored here).
    long seconds = 60;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') {
            seconds = std::max(1L, std::strtol(argv[i], nullptr, 10));
        }
    }
    // Runs itself again inside a private session bus with a keyring of its own.
    if (const auto status = e2e::runInsidePrivateKeyring("bench_e2e_loopback", DRUVEL_SOURCE_DIR "/tests/e2e/run-e2e-tests.sh",
                                                         {std::to_string(seconds)})) {
        return *status;
    }
    if (!testsupport::XvfbServer::available()) {
        std::fprintf(stderr, "bench_e2e_loopback: Xvfb is not installed\n");
        return 2;
    }
    testsupport::XvfbServer server(1280, 720);
    ::setenv("DISPLAY", server.display().c_str(), 1);
    const auto [threadsBefore, residentBefore] = threadsAndResident();
    {
        Bench bench(server);
        for (int q = 0; q < 4; ++q) {
            bench.painter.fillQuadrant(q, quadrants[static_cast<std::size_t>(q)]);
        }
        if (!bench.pair()) {
            std::fprintf(stderr, "bench_e2e_loopback: pairing failed\n");
            return 1;
        }
        std::printf("End to end over loopback UDP, 1280 × 720, one process, one clock\n");
        for (const auto codec : {protocol::VideoCodec::h264, protocol::VideoCodec::hevc}) {
            bench.helloToFirstKeyframe(codec);
            bench.drawingToPicture(codec);
            bench.continuousDrawing(codec, 10s);
        }
        std::printf("Threads and resident memory over %ld s of drawing at about 30 changes per second (H.264)\n",
                    seconds);
        std::printf("  before the host: %ld threads, %ld kB resident\n", threadsBefore, residentBefore);
        bench.soak(std::chrono::seconds(seconds));
        bench.host.stop();
    }
    const auto [threadsAfter, residentAfter] = threadsAndResident();
    std::printf("  after the host stopped: %ld threads, %ld kB resident\n", threadsAfter, residentAfter);
    return 0;
}
