#include "app/media/X11CaptureSource.h"

#include "app/input/RandrMonitors.h"
#include "app/media/CursorOverlay.h"
#include "app/media/X11CaptureStream.h"
#include "hostcore/CaptureConfigurationCheck.h"
#include "hostcore/CapturePlatformError.h"
#include "hostcore/ScreenCaptureError.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>


namespace druvel::media {

using hostcore::CapturePlatformError;
using hostcore::ScreenCaptureError;
using hostcore::validateCaptureConfiguration;

namespace {

using x11error::connectionLost;
using x11error::extensionMissing;
constexpr std::string_view x11Domain = x11error::domain;

[[noreturn]] void fail(std::int64_t code, std::string message) {
    throw CapturePlatformError(std::string(x11Domain), code, std::move(message));
}

xcb_connection_t* connect(const std::string& displayName, xcb_screen_t*& screen) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        fail(connectionLost, "無法連到 X 顯示器" + (displayName.empty() ? std::string() : "（" + displayName + "）") +
                                 "，無法擷取畫面。");
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i) {
        xcb_screen_next(&it);
    }
    screen = it.data;
    return c;
}

std::vector<X11Monitor> readMonitors(xcb_connection_t* c, xcb_screen_t* screen) {
    std::vector<X11Monitor> out;
    if (const auto monitors = input::readRandrMonitors(c, screen->root)) {
        for (const input::RandrMonitor& m : *monitors) {
            out.push_back(X11Monitor{m.id, m.x, m.y, m.width, m.height, m.primary});
        }
    }
    if (out.empty()) {
        out.push_back(X11Monitor{protocol::DisplayID{0}, 0, 0, screen->width_in_pixels, screen->height_in_pixels, true});
    }
    return out;
}

std::size_t segmentBytes(const X11Monitor& monitor) {
    return static_cast<std::size_t>(monitor.width) * static_cast<std::size_t>(monitor.height) * 4;
}

} // namespace

std::shared_ptr<X11CaptureSource> X11CaptureSource::make(std::shared_ptr<platform::SerialQueue> queue,
                                                         std::string displayName,
                                                         std::function<bool()> permissionCheck, LogSink log,
                                                         std::function<void()> connectionLost) {
    return std::shared_ptr<X11CaptureSource>(new X11CaptureSource(std::move(queue), std::move(displayName),
                                                                  std::move(permissionCheck), std::move(log),
                                                                  std::move(connectionLost)));
}

X11CaptureSource::X11CaptureSource(std::shared_ptr<platform::SerialQueue> queue, std::string displayName,
                                   std::function<bool()> permissionCheck, LogSink log,
                                   std::function<void()> connectionLost)
    : queue_(std::move(queue)), displayName_(std::move(displayName)), permissionCheck_(std::move(permissionCheck)),
      log_(std::move(log)), connectionLost_(std::move(connectionLost)) {}

X11CaptureSource::~X11CaptureSource() { stop(); }

std::vector<X11Monitor> X11CaptureSource::monitors(const std::string& displayName) {
    xcb_screen_t* screen = nullptr;
    xcb_connection_t* c = connect(displayName, screen);
    auto out = readMonitors(c, screen);
    xcb_disconnect(c);
    return out;
}

void X11CaptureSource::start(const hostcore::CaptureConfiguration& configuration,
                             std::shared_ptr<hostcore::CaptureFrameHandler> handler) {
    validateCaptureConfiguration(configuration);
    joinRetired();
    if (permissionCheck_ && !permissionCheck_()) {
        throw ScreenCaptureError::screenRecordingPermissionDenied();
    }
    {
        std::lock_guard lock(mutex_);
        if (busy_ || stream_) {
            throw ScreenCaptureError::alreadyRunning();
        }
        busy_ = true;
    }
    try {
        auto stream = std::make_shared<Stream>();
        stream->connection = connect(displayName_, stream->screen);
        xcb_connection_t* c = stream->connection;
        const std::pair<xcb_extension_t*, const char*> needed[] = {
            {&xcb_shm_id, "MIT-SHM"}, {&xcb_damage_id, "DAMAGE"}, {&xcb_xfixes_id, "XFIXES"}};
        for (const auto& [extension, name] : needed) {
            const auto* data = xcb_get_extension_data(c, extension);
            if (!data || !data->present) {
                fail(extensionMissing, "X 伺服器缺少 " + std::string(name) + " 延伸功能，無法擷取畫面。");
            }
        }
        std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
        // XInput 2 is optional: without it the pointer is asked for once per frame interval.
        if (const auto* xinput = xcb_get_extension_data(c, &xcb_input_id); xinput && xinput->present) {
            auto* version = xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
            if (version && version->major_version >= 2) {
                stream->xinputOpcode = xinput->major_opcode;
            }
            std::free(version);
        }

        const auto all = readMonitors(c, stream->screen);
        const auto found = std::find_if(all.begin(), all.end(),
                                        [&](const X11Monitor& m) { return m.id == configuration.displayID; });
        if (found == all.end()) {
            throw ScreenCaptureError::displayNotFound(configuration.displayID);
        }

        // One shared segment large enough for the whole monitor; update makes a larger one when needed.
        stream->segment = makeSegment(c, segmentBytes(*found));
        stream->segmentCapacity = stream->segment->size;
        xcb_damage_create(c, xcb_generate_id(c), stream->screen->root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_flush(c);
        stream->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

        {
            std::lock_guard lock(mutex_);
            stream_ = stream;
            handler_ = std::move(handler);
            configuration_ = configuration;
            monitor_ = *found;
            // Created under the lock: nobody can join the stream before its thread is recorded.
            stream->thread = std::thread([this, stream] { run(stream); });
        }
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        log_(LogLevel::info, "capture started display=" + std::to_string(configuration.displayID.rawValue) + " " +
                                 std::to_string(configuration.outputSize.width) + "x" +
                                 std::to_string(configuration.outputSize.height) + "@" +
                                 std::to_string(configuration.maxFrameRate));
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        const auto mapped = ScreenCaptureError::from(std::current_exception());
        log_(LogLevel::error, "capture start failed: " + mapped.debugDescription());
        throw mapped;
    }
}

void X11CaptureSource::update(const hostcore::CaptureConfiguration& configuration) {
    validateCaptureConfiguration(configuration);
    std::lock_guard serial(updateMutex_);
    std::shared_ptr<Stream> stream;
    std::size_t capacity = 0;
    {
        std::lock_guard lock(mutex_);
        if (!stream_ || !configuration_) {
            throw ScreenCaptureError::notRunning();
        }
        stream = stream_;
        capacity = stream->segmentCapacity;
    }
    // Read on the stream's own connection (xcb is thread-safe); events this reads on the way are
    // handled by the capture thread after the wake below.
    xcb_connection_t* c = stream->connection;
    X11Monitor monitor;
    std::unique_ptr<ShmSegment> grown;
    try {
        // The same display may have a new mode: its place and size are read every time.
        const auto all = readMonitors(c, stream->screen);
        if (xcb_connection_has_error(c)) {
            if (connectionLost_) {
                connectionLost_();
            }
            fail(connectionLost, std::string(x11error::connectionLostText));
        }
        const auto found = std::find_if(all.begin(), all.end(),
                                        [&](const X11Monitor& m) { return m.id == configuration.displayID; });
        if (found == all.end()) {
            throw ScreenCaptureError::displayNotFound(configuration.displayID);
        }
        monitor = *found;
        if (segmentBytes(monitor) > capacity) {
            grown = makeSegment(c, segmentBytes(monitor));
        }
    } catch (...) {
        throw ScreenCaptureError::from(std::current_exception());
    }
    bool running = false;
    std::unique_ptr<ShmSegment> unused;
    {
        std::lock_guard lock(mutex_);
        running = stream_ == stream;
        if (!running) {
            unused = std::move(grown);
        } else {
            configuration_ = configuration;
            monitor_ = monitor;
            if (grown) {
                // A larger one the thread has not taken yet is not needed any more.
                stream->segmentCapacity = grown->size;
                unused = std::exchange(stream->grownSegment, std::move(grown));
            }
        }
    }
    if (unused) {
        unused->detach(c);
        xcb_flush(c);
    }
    if (!running) {
        throw ScreenCaptureError::notRunning();
    }
    stream->wake();
}

namespace {

void joinStream(std::thread& thread) {
    if (!thread.joinable()) {
        return;
    }
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach(); // stopped from its own handler call: it ends right after
    } else {
        thread.join();
    }
}

} // namespace

void X11CaptureSource::joinRetired() {
    std::vector<std::shared_ptr<Stream>> retired;
    {
        std::lock_guard lock(mutex_);
        retired.swap(retired_);
    }
    for (auto& stream : retired) {
        joinStream(stream->thread);
    }
}

void X11CaptureSource::stop() noexcept {
    std::shared_ptr<Stream> stream;
    {
        std::lock_guard lock(mutex_);
        stream = std::exchange(stream_, nullptr);
        handler_.reset();
        configuration_.reset();
    }
    joinRetired();
    if (!stream) {
        return;
    }
    stream->stopping.store(true);
    stream->wake();
    joinStream(stream->thread);
}

void X11CaptureSource::handleStreamStop(const std::shared_ptr<Stream>& stream, std::exception_ptr error) {
    std::shared_ptr<hostcore::CaptureFrameHandler> handler;
    {
        std::lock_guard lock(mutex_);
        if (stream_ == stream) {
            handler = std::exchange(handler_, nullptr);
            stream_.reset();
            configuration_.reset();
            // Its thread ends by itself; it is joined by the next start or stop.
            retired_.push_back(stream);
        }
    }
    const auto mapped = ScreenCaptureError::from(error);
    // An owner told of the broken connection says what it means to the person (the display went
    // away); here it is only a detail.
    log_(connectionLost_ ? LogLevel::info : LogLevel::error, "capture stopped: " + mapped.debugDescription());
    if (handler) {
        handler->didStopCapture(*this, std::make_exception_ptr(mapped));
    }
}

} // namespace druvel::media
