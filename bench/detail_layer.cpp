// What the detail layer costs the host. The host is built by the composition root in this process,
// on a private Xvfb of 3840 × 2160 (larger than the base layer's fit to the client, so a zoomed
// client gets a second stream). Two child processes keep their CPU out of the host's figure:
//   - the painter: a window of a quarter of the screen, in its middle, scrolls a page of text-like
//     lines 6 rows a frame, 60 frames a second (every pixel of the window changes in every frame);
//   - the client: the test client, negotiating the detail-layer feature, recording what arrives
//     (it decodes only its first picture: decoding is the phone's cost, not the host's).
// First the same screen with no session (the host waiting, the X server painting); then for H.264
// and HEVC, each over a window of steady drawing:
//   (a) the client shows the whole screen: the base layer only;
//   (b) the client zooms into the scrolling window, once deep (960 × 540 points) and once by less
//       (the whole 1920 × 1080 window): the detail layer runs beside the base layer, over the
//       region the host picks around the view (printed);
//   (a) again after zooming out, when the detail layer has stopped.
// Printed for each: the host's CPU (this process's, from getrusage) per second, per delivered frame
// and per delivered megapixel; the X server's CPU (it serves the capture's grabs, and the painting);
// for each layer its size, target rate, frames per second, bits per frame, capture → encoded
// latency of its new pictures (from the frames' own timestamps) and the refinements among its frames
// (a refinement carries the capture time of the picture it refines); then (b)/(a). Numbers are
// printed, never checked.
// Needs Xvfb and a keyring of its own: started by hand, it runs itself again through
// tests/e2e/run-e2e-tests.sh, which starts a private session bus and keyring.
// Usage: bench_detail_layer [seconds per measurement, default 8]

#include "tests/client/TestClient.h"
#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/HostUnderTest.h"
#include "tests/e2e/PrivateKeyring.h"
#include "tests/support/XvfbServer.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace druvel;
using namespace std::chrono_literals;
using testclient::Clock;
using testclient::ReceivedEvent;
using testclient::ReceivedFrame;
using testclient::TestClient;

namespace {

constexpr int screenWidth = 3840;
constexpr int screenHeight = 2160;
// The window that keeps changing.
constexpr int windowX = 960;
constexpr int windowY = 540;
constexpr int windowWidth = 1920;
constexpr int windowHeight = 1080;
constexpr auto framePeriod = std::chrono::microseconds(16'667);
// Bounds of the waits in the client (the host's answers come much sooner).
constexpr auto bound = 60s;
// Bounds of the host's waits for an answer of the client, in seconds.
constexpr int answerSeconds = 90;

// ---------------------------------------------------------------------------------------------
// The painter (`--paint DISPLAY`).

// Fills `rectangles` in `colour` on `drawable`.
void fillAll(xcb_connection_t* c, xcb_drawable_t drawable, xcb_gcontext_t gc, std::uint32_t colour,
             const std::vector<xcb_rectangle_t>& rectangles) {
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
    xcb_poly_fill_rectangle(c, drawable, gc, static_cast<std::uint32_t>(rectangles.size()), rectangles.data());
}

xcb_rectangle_t rectangle(int x, int y, int width, int height) {
    return {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
            static_cast<std::uint16_t>(height)};
}

// Draws a page twice the window's height into a pixmap once: white, lines of dark word-like blocks
// 28 rows apart, every ninth line a coloured bar with white words, and a dark code column from 0.62
// of the width with words in five colours. Then copies the window's worth of it to the screen at a
// scroll offset 6 rows further every frame, until it is stopped (SIGTERM).
int paint(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c) != 0) {
        std::fprintf(stderr, "bench_detail_layer: the painter cannot open %s\n", display.c_str());
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    constexpr int pageHeight = 2 * windowHeight;
    const xcb_pixmap_t page = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, page, screen->root, windowWidth, pageHeight);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, page, 0, nullptr);

    constexpr int codeX = windowWidth * 62 / 100;
    fillAll(c, page, gc, 0xFFFFFF, {rectangle(0, 0, codeX, pageHeight)});
    fillAll(c, page, gc, 0x1E1E28, {rectangle(codeX, 0, windowWidth - codeX, pageHeight)});
    std::uint32_t seed = 12345;
    const auto draw = [&seed](int n) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(n));
    };
    constexpr std::array<std::uint32_t, 3> bars{0x2040E0, 0xE02020, 0x20A040};
    constexpr std::array<std::uint32_t, 5> codeColours{0xF08C40, 0x70B0FF, 0x8CD870, 0xD8D8D8, 0xF06898};
    int line = 0;
    for (int y = 8; y + 28 <= pageHeight; y += 28, ++line) {
        const bool marked = line % 9 == 4;
        if (marked) {
            fillAll(c, page, gc, bars[static_cast<std::size_t>(line / 9 % 3)], {rectangle(16, y, codeX - 32, 24)});
        }
        std::vector<xcb_rectangle_t> words;
        for (int x = 24 + draw(40); x < codeX - 120;) {
            const int width = 12 + draw(80);
            words.push_back(rectangle(x, y + 6, width, 14));
            x += width + 10;
        }
        fillAll(c, page, gc, marked ? 0xFFFFFF : 0x202020, words);
        std::array<std::vector<xcb_rectangle_t>, codeColours.size()> code;
        for (int x = codeX + 24 + 24 * draw(5); x < windowWidth - 100;) {
            const int width = 16 + draw(100);
            code[static_cast<std::size_t>(draw(static_cast<int>(codeColours.size())))].push_back(rectangle(x, y + 6, width, 14));
            x += width + 12;
        }
        for (std::size_t i = 0; i < code.size(); ++i) {
            fillAll(c, page, gc, codeColours[i], code[i]);
        }
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::printf("@ painting\n");
    std::fflush(stdout);

    auto due = Clock::now();
    for (std::uint32_t frame = 0;; ++frame) {
        const auto top = static_cast<std::int16_t>((frame * 6) % windowHeight);
        xcb_copy_area(c, page, screen->root, gc, 0, top, windowX, windowY, windowWidth, windowHeight);
        // A round trip: the frame is on the screen before the next is due.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        due += framePeriod;
        // A late frame does not make the next ones come in a burst.
        due = std::max(due, Clock::now() - framePeriod);
        std::this_thread::sleep_until(due);
    }
}

// ---------------------------------------------------------------------------------------------
// The client (`--client`): answers each command line on standard input with one line "@ …".

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size() - 1) + 0.5))];
}

class ClientSide {
public:
    std::string handle(const std::string& line) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "pair") {
            std::uint16_t port = 0;
            std::uint32_t code = 0;
            words >> port >> code;
            endpoint_ = protocol::HostEndpoint::hostPort("127.0.0.1", port);
            TestClient pairing(identity_);
            hostKey_ = pairing.pair(endpoint_, security::PairingCode(code), bound).publicKey;
            pairing.sendGoodbye();
            pairing.waitUntil([](const auto& e) { return testclient::closeReasonIn(e).has_value(); }, bound);
            return "paired";
        }
        if (command == "connect") {
            std::string codec;
            words >> codec;
            return connect(codec == protocol::caseName(protocol::VideoCodec::hevc) ? protocol::VideoCodec::hevc
                                                                                    : protocol::VideoCodec::h264);
        }
        if (command == "zoom" || command == "whole") {
            protocol::ViewportUpdate viewport;
            viewport.sequence = ++viewportSequence_;
            viewport.displayID = ack_.activeDisplay;
            words >> viewport.visibleRect.origin.x >> viewport.visibleRect.origin.y >>
                viewport.visibleRect.size.width >> viewport.visibleRect.size.height >> viewport.viewPixelSize.width >>
                viewport.viewPixelSize.height;
            client_->send(protocol::SessionMessage{viewport});
            return command == "zoom" ? detailStarted() : detailStopped();
        }
        if (command == "reset") {
            std::lock_guard hold(lock_);
            figures_.clear();
            since_ = Clock::now();
            return "reset";
        }
        if (command == "report") {
            return report();
        }
        if (command == "goodbye") {
            client_->sendGoodbye();
            client_->waitUntil([](const auto& e) { return testclient::closeReasonIn(e).has_value(); }, bound);
            client_.reset();
            return "bye";
        }
        return "error: unknown command " + command;
    }

private:
    struct Figures {
        std::size_t frames = 0;
        std::size_t bytes = 0;
        std::size_t keyframes = 0;
        std::size_t lost = 0;
        // Pictures encoded again, finer, while the screen stood still.
        std::size_t refinements = 0;
        // Capture → encoded of new pictures, microseconds (a refinement carries the capture time of
        // the picture it refines).
        std::vector<double> latencies;
    };

    std::string connect(protocol::VideoCodec codec) {
        TestClient::Options options;
        options.codecs = {codec};
        options.features = protocol::FeatureFlags::detailLayer;
        options.keepPictures = false;
        options.decodeEveryFrame = false;
        options.onEvent = [this](const ReceivedEvent& event) { take(event); };
        client_ = std::make_unique<TestClient>(identity_, options);
        client_->connect(endpoint_, hostKey_);
        client_->sendHello();
        if (!client_->waitUntil(
                [](const auto& events) {
                    return !testclient::messagesIn<protocol::HelloAck>(events).empty() &&
                           !testclient::framesIn(events).empty();
                },
                bound)) {
            return "error: no HelloAck and frame";
        }
        ack_ = testclient::messagesIn<protocol::HelloAck>(client_->events()).at(0);
        if (!ack_.features.contains(protocol::FeatureFlags::detailLayer)) {
            return "error: the host did not grant the detail layer";
        }
        return "connected";
    }

    // Waits until the detail stream is announced active and a frame of that configuration arrived.
    std::string detailStarted() {
        const bool started = client_->waitUntil(
            [](const auto& events) {
                const auto detail = testclient::configurationsIn(events, 1);
                if (detail.empty() || !detail.back().isActive) {
                    return false;
                }
                const auto frames = testclient::framesIn(events);
                return std::any_of(frames.begin(), frames.end(), [&](const ReceivedFrame& f) {
                    return f.metadata.streamID.rawValue == 1 &&
                           f.metadata.configurationID == detail.back().configurationID;
                });
            },
            bound);
        return started ? "zoomed" : "error: no detail frames";
    }

    std::string detailStopped() {
        const bool stopped = client_->waitUntil(
            [](const auto& events) {
                const auto detail = testclient::configurationsIn(events, 1);
                return !detail.empty() && !detail.back().isActive;
            },
            bound);
        return stopped ? "whole" : "error: the detail stream was not announced inactive";
    }

    void take(const ReceivedEvent& event) {
        std::lock_guard hold(lock_);
        if (const auto* frame = std::get_if<ReceivedFrame>(&event.value)) {
            auto& figures = figures_[frame->metadata.streamID.rawValue];
            figures.frames += 1;
            figures.bytes += frame->payloadSize;
            figures.keyframes += frame->isKeyframe() ? 1 : 0;
            if (frame->metadata.flags.contains(protocol::VideoFrameFlags::refinement)) {
                figures.refinements += 1;
            } else {
                figures.latencies.push_back(
                    double(frame->metadata.encodeCompleteTime.rawValue - frame->metadata.captureTime.rawValue));
            }
        } else if (const auto* lost = std::get_if<testclient::LostFrame>(&event.value)) {
            figures_[lost->stream.rawValue].lost += 1;
        }
    }

    // "<seconds> | <stream> <frames> <bytes> <keyframes> <lost> <refinements> <latency p50 µs> <p95 µs> <width>
    // <height> <target bit/s> <source x y w h> | …" for the base and the detail stream.
    std::string report() {
        const auto events = client_->events();
        std::lock_guard hold(lock_);
        std::ostringstream out;
        out << std::chrono::duration<double>(Clock::now() - since_).count();
        for (const std::uint8_t stream : {0, 1}) {
            const auto configurations = testclient::configurationsIn(events, stream);
            const auto& figures = figures_[stream];
            out << " | " << int(stream) << ' ' << figures.frames << ' ' << figures.bytes << ' ' << figures.keyframes
                << ' ' << figures.lost << ' ' << figures.refinements << ' ' << percentile(figures.latencies, 0.5) << ' '
                << percentile(figures.latencies, 0.95);
            if (!configurations.empty() && configurations.back().isActive) {
                const auto& c = configurations.back();
                out << ' ' << c.encodedSize.width << ' ' << c.encodedSize.height << ' ' << c.targetBitrate << ' '
                    << c.sourceRect.origin.x << ' ' << c.sourceRect.origin.y << ' ' << c.sourceRect.size.width << ' '
                    << c.sourceRect.size.height;
            } else {
                out << " 0 0 0 0 0 0 0";
            }
        }
        return out.str();
    }

    security::StaticKeyPair identity_ = security::StaticKeyPair::generate();
    protocol::HostEndpoint endpoint_;
    protocol::StaticPublicKey hostKey_;
    std::unique_ptr<TestClient> client_;
    protocol::HelloAck ack_;
    std::uint32_t viewportSequence_ = 0;
    std::mutex lock_;
    std::map<std::uint8_t, Figures> figures_;
    Clock::time_point since_ = Clock::now();
};

int runClient() {
    ClientSide side;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::string answer;
        try {
            answer = side.handle(line);
        } catch (const std::exception& e) {
            answer = std::string("error: ") + e.what();
        }
        std::cout << "@ " << answer << std::endl;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The host's side (this process).

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// User and system CPU seconds in a /proc stat file (of a process or a thread); 0 when it is gone.
double statCpuSeconds(const std::string& path) {
    std::ifstream file(path);
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto afterName = stat.rfind(')');
    if (afterName == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(afterName + 2));
    std::string field;
    // From the state (field 3) on: utime and stime are fields 14 and 15.
    double ticks = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number >= 14) {
            ticks += std::strtod(field.c_str(), nullptr);
        }
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
}

double processCpuSeconds(pid_t pid) { return statCpuSeconds("/proc/" + std::to_string(pid) + "/stat"); }

// The CPU seconds of each thread of this process, by thread id.
std::map<pid_t, double> threadCpuSeconds() {
    std::map<pid_t, double> threads;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        threads[static_cast<pid_t>(std::stol(entry.path().filename().string()))] =
            statCpuSeconds((entry.path() / "stat").string());
    }
    return threads;
}

// One command to a child and its "@ …" answer (other lines it may print are passed over); throws
// when none comes within `seconds` or the answer is an error.
std::string ask(e2e::ChildProcess& child, const std::string& command, int seconds = answerSeconds) {
    auto line = child.ask(command, seconds);
    while (line && line->rfind("@ ", 0) != 0) {
        line = child.readLine(seconds);
    }
    if (!line) {
        throw std::runtime_error("no answer to \"" + command + "\"");
    }
    std::string answer = line->substr(2);
    if (answer.rfind("error", 0) == 0) {
        throw std::runtime_error("\"" + command + "\": " + answer);
    }
    return answer;
}

struct Layer {
    double frames = 0, bytes = 0, keyframes = 0, lost = 0, refinements = 0, latencyP50 = 0, latencyP95 = 0;
    double width = 0, height = 0, bitrate = 0, sourceX = 0, sourceY = 0, sourceWidth = 0, sourceHeight = 0;
};

struct Measurement {
    double seconds = 0;
    double hostCpu = 0;
    double xServerCpu = 0;
    // The threads of the host that were not there before the viewport changed (the detail layer's
    // own: its capture and its encoder's), and their CPU.
    std::size_t newThreads = 0;
    double newThreadsCpu = 0;
    std::array<Layer, 2> layers;

    double frames() const { return layers[0].frames + layers[1].frames; }
    // Delivered pixels per second, in millions.
    double megapixels() const {
        double sum = 0;
        for (const auto& l : layers) {
            sum += l.frames * l.width * l.height / 1e6;
        }
        return sum;
    }
    double hostCpuPerFrame() const { return hostCpu / std::max(frames(), 1e-9); }
    double hostCpuPerMegapixel() const { return hostCpu / std::max(megapixels(), 1e-9); }
};

Measurement parseReport(const std::string& report) {
    Measurement m;
    std::istringstream in(report);
    in >> m.seconds;
    for (auto& layer : m.layers) {
        std::string bar;
        int stream = 0;
        in >> bar >> stream >> layer.frames >> layer.bytes >> layer.keyframes >> layer.lost >> layer.refinements >>
            layer.latencyP50 >>
            layer.latencyP95 >> layer.width >> layer.height >> layer.bitrate >> layer.sourceX >> layer.sourceY >>
            layer.sourceWidth >> layer.sourceHeight;
    }
    return m;
}

class HostSide {
public:
    HostSide(const testsupport::XvfbServer& server, std::chrono::seconds length)
        : server_(server), length_(length) {}

    void pair() {
        const std::string failure = host_.pairClient(
            [&](std::uint16_t port, security::PairingCode code) {
                ask(client_, "pair " + std::to_string(port) + " " + std::to_string(code.value));
            },
            bound);
        if (!failure.empty()) {
            throw std::runtime_error(failure);
        }
    }

    // The same screen with no session: the host waiting, the X server painting.
    void idle() {
        const Measurement m = measure(false);
        std::printf("No session, the window scrolling: host CPU %.1f %% of a core, X server %.0f %% (the painting)\n",
                    100 * m.hostCpu, 100 * m.xServerCpu);
    }

    void run(protocol::VideoCodec codec) {
        const std::string name(protocol::caseName(codec));
        ask(client_, "connect " + name);
        std::printf("%s, %d × %d screen, a %d × %d window scrolling at 60 frames/s, %lld s a case\n",
                    codec == protocol::VideoCodec::h264 ? "H.264" : "HEVC", screenWidth, screenHeight, windowWidth,
                    windowHeight, static_cast<long long>(length_.count()));
        const Measurement baseOnly = measure();
        print("(a) the whole screen, base layer only", baseOnly);

        // The client's view is 2556 × 1438 pixels of 16:9.
        const std::array<std::pair<const char*, const char*>, 2> zooms{{
            {"(b) zoomed into 960 × 540 points (2.7 view pixels a point)", "1440 810 960 540 2556 1438"},
            {"(b) zoomed into the window, 1920 × 1080 points (1.3 view pixels a point)", "960 540 1920 1080 2556 1438"},
        }};
        for (const auto& [what, view] : zooms) {
            const auto threadsBefore = threadCpuSeconds();
            ask(client_, std::string("zoom ") + view);
            const Measurement zoomed = measure(true, threadsBefore);
            print(what, zoomed);
            std::printf("      the %zu threads that started with the detail layer: %.0f %% of a core; the rest of the "
                        "host: %.0f %%\n",
                        zoomed.newThreads, 100 * zoomed.newThreadsCpu, 100 * (zoomed.hostCpu - zoomed.newThreadsCpu));
            std::printf("      (b)/(a): host CPU %.2f×, per delivered frame %.2f×, per delivered megapixel %.2f×; "
                        "X server CPU %.2f×\n",
                        zoomed.hostCpu / std::max(baseOnly.hostCpu, 1e-9),
                        zoomed.hostCpuPerFrame() / std::max(baseOnly.hostCpuPerFrame(), 1e-9),
                        zoomed.hostCpuPerMegapixel() / std::max(baseOnly.hostCpuPerMegapixel(), 1e-9),
                        zoomed.xServerCpu / std::max(baseOnly.xServerCpu, 1e-9));
        }
        ask(client_, "whole 0 0 3840 2160 1179 663");
        print("(a) zoomed out again, the detail layer stopped", measure());
        ask(client_, "goodbye");
    }

    void stop() { host_.stop(); }

private:
    // Lets the change settle (a new stream's keyframe, the rate controller), then measures.
    // `threadsBefore`: the host's threads before the viewport changed, to tell the new ones.
    Measurement measure(bool withClient = true, const std::map<pid_t, double>& threadsBefore = {}) {
        std::this_thread::sleep_for(2s);
        if (withClient) {
            ask(client_, "reset");
        }
        const auto threads0 = threadCpuSeconds();
        const double host0 = processCpuSeconds();
        const double x0 = processCpuSeconds(server_.pid());
        const auto start = Clock::now();
        std::this_thread::sleep_for(length_);
        const double host1 = processCpuSeconds();
        const double x1 = processCpuSeconds(server_.pid());
        const auto threads1 = threadCpuSeconds();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        Measurement m = withClient ? parseReport(ask(client_, "report")) : Measurement{};
        // The host's figures over the host's own window (the client's differs by a round trip).
        m.hostCpu = (host1 - host0) / elapsed;
        m.xServerCpu = (x1 - x0) / elapsed;
        if (!threadsBefore.empty()) {
            for (const auto& [thread, seconds] : threads1) {
                if (!threadsBefore.contains(thread)) {
                    const auto at0 = threads0.find(thread);
                    m.newThreads += 1;
                    m.newThreadsCpu += (seconds - (at0 == threads0.end() ? 0 : at0->second)) / elapsed;
                }
            }
        }
        for (auto& layer : m.layers) {
            const double scale = 1 / std::max(m.seconds, 1e-9);
            layer.frames *= scale;
            layer.bytes *= scale;
        }
        return m;
    }

    static void print(const char* what, const Measurement& m) {
        std::printf("  %s:\n      host CPU %.0f %% of a core: %.2f ms per delivered frame (%.1f frames/s in all), "
                    "%.2f ms per delivered megapixel (%.1f megapixels/s); X server %.0f %%\n",
                    what, 100 * m.hostCpu, 1000 * m.hostCpuPerFrame(), m.frames(), 1000 * m.hostCpuPerMegapixel(),
                    m.megapixels(), 100 * m.xServerCpu);
        for (std::size_t i = 0; i < m.layers.size(); ++i) {
            const auto& l = m.layers[i];
            if (l.width == 0 && l.frames == 0) {
                continue;
            }
            std::printf("      %-6s %4.0f × %-4.0f of (%.0f, %.0f) %.0f × %.0f, target %5.2f Mbit/s: %5.1f frames/s, "
                        "%6.1f kbit/frame, capture → encoded p50 %.1f ms p95 %.1f ms, %.0f keyframes, %.0f lost, "
                        "%.0f refinements\n",
                        i == 0 ? "base" : "detail", l.width, l.height, l.sourceX, l.sourceY, l.sourceWidth,
                        l.sourceHeight, l.bitrate / 1e6, l.frames, 8 * l.bytes / std::max(l.frames, 1e-9) / 1000,
                        l.latencyP50 / 1000, l.latencyP95 / 1000, l.keyframes, l.lost, l.refinements);
        }
        std::fflush(stdout);
    }

    const testsupport::XvfbServer& server_;
    std::chrono::seconds length_;
    e2e::HostUnderTest host_{hostcore::HostInfo{"bench", "PC", "Debian 12", "1.0"}};
    e2e::ChildProcess client_{{e2e::thisProgram(), "--client"}, {}};
};

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--client") {
        return runClient();
    }
    if (argc >= 3 && std::string(argv[1]) == "--paint") {
        return paint(argv[2]);
    }
    // The length of a measurement: the first argument that is a number (scripts/bench passes Google
    // Benchmark options, which are ignored here).
    long seconds = 8;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') {
            seconds = std::max(1L, std::strtol(argv[i], nullptr, 10));
        }
    }
    if (const auto status = e2e::runInsidePrivateKeyring("bench_detail_layer", DRUVEL_SOURCE_DIR "/tests/e2e/run-e2e-tests.sh",
                                                         {std::to_string(seconds)})) {
        return *status;
    }
    if (const auto reason = e2e::endToEndSkipReason(); !reason.empty()) {
        std::fprintf(stderr, "bench_detail_layer: %s\n", reason.c_str());
        return 2;
    }
    try {
        testsupport::XvfbServer server(screenWidth, screenHeight);
        ::setenv("DISPLAY", server.display().c_str(), 1);
        e2e::ChildProcess painter({e2e::thisProgram(), "--paint", server.display()}, {});
        if (!painter.readLine(30)) {
            std::fprintf(stderr, "bench_detail_layer: the painter did not start\n");
            return 1;
        }
        // Other work on the machine takes cores from the host: its figures are read with this.
        std::ifstream loadAverage("/proc/loadavg");
        std::string one, five;
        loadAverage >> one >> five;
        std::printf("Load average %s (1 min) %s (5 min) on %ld cores\n", one.c_str(), five.c_str(),
                    sysconf(_SC_NPROCESSORS_ONLN));
        HostSide host(server, std::chrono::seconds(seconds));
        host.pair();
        host.idle();
        for (const auto codec : {protocol::VideoCodec::h264, protocol::VideoCodec::hevc}) {
            host.run(codec);
        }
        host.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_detail_layer: %s\n", e.what());
        return 1;
    }
    return 0;
}
