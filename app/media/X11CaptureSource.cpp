#include "app/media/X11CaptureSource.h"

#include "app/input/RandrMonitors.h"
#include "app/media/MediaHostClock.h"
#include "hostcore/CaptureConfigurationCheck.h"
#include "hostcore/CapturePlatformError.h"
#include "hostcore/ScreenCaptureError.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace druvel::media {

using hostcore::CapturePlatformError;
using hostcore::ScreenCaptureError;
using hostcore::validateCaptureConfiguration;

namespace {

constexpr std::string_view x11Domain = "X11";
constexpr std::int64_t connectionLost = 1;
constexpr std::int64_t extensionMissing = 2;
constexpr std::int64_t requestFailed = 3;

[[noreturn]] void fail(std::int64_t code, std::string message) {
    throw CapturePlatformError(std::string(x11Domain), code, std::move(message));
}

xcb_connection_t* connect(const std::string& displayName, xcb_screen_t*& screen) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        fail(connectionLost, "cannot open X display " + displayName);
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

// Root-window pixels of a configuration's region on a monitor, clamped to the monitor.
struct PixelRegion {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

PixelRegion regionOf(const hostcore::CaptureConfiguration& configuration, const X11Monitor& monitor) {
    if (!configuration.sourceRect) {
        return {monitor.x, monitor.y, monitor.width, monitor.height};
    }
    const auto& r = *configuration.sourceRect;
    const double left = std::clamp(std::floor(r.origin.x), 0.0, double(monitor.width - 1));
    const double top = std::clamp(std::floor(r.origin.y), 0.0, double(monitor.height - 1));
    const double right = std::clamp(std::ceil(r.origin.x + r.size.width), left + 1, double(monitor.width));
    const double bottom = std::clamp(std::ceil(r.origin.y + r.size.height), top + 1, double(monitor.height));
    return {monitor.x + static_cast<std::int32_t>(left), monitor.y + static_cast<std::int32_t>(top),
            static_cast<std::int32_t>(right - left), static_cast<std::int32_t>(bottom - top)};
}

} // namespace

struct X11CaptureSource::Stream {
    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;

    // Owned by the capture thread.
    int shmId = -1;
    std::uint8_t* shmData = nullptr;
    std::size_t shmSize = 0;
    xcb_shm_seg_t shmSegment = 0;
    SwsContext* scaler = nullptr;
    std::int32_t scalerKey[4] = {0, 0, 0, 0};
    std::shared_ptr<hostcore::FramePool> pool;
    std::vector<std::uint8_t> cursorScratch;

    ~Stream() {
        if (scaler) {
            sws_freeContext(scaler);
        }
        if (shmData) {
            shmdt(shmData);
        }
        if (connection) {
            xcb_disconnect(connection);
        }
        if (wakeFd >= 0) {
            close(wakeFd);
        }
    }

    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = write(wakeFd, &one, sizeof one);
    }
};

std::shared_ptr<X11CaptureSource> X11CaptureSource::make(std::shared_ptr<platform::SerialQueue> queue,
                                                         std::string displayName,
                                                         std::function<bool()> permissionCheck, LogSink log) {
    return std::shared_ptr<X11CaptureSource>(
        new X11CaptureSource(std::move(queue), std::move(displayName), std::move(permissionCheck), std::move(log)));
}

X11CaptureSource::X11CaptureSource(std::shared_ptr<platform::SerialQueue> queue, std::string displayName,
                                   std::function<bool()> permissionCheck, LogSink log)
    : queue_(std::move(queue)), displayName_(std::move(displayName)), permissionCheck_(std::move(permissionCheck)),
      log_(std::move(log)) {}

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
                fail(extensionMissing, std::string("X extension missing: ") + name);
            }
        }
        std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));

        const auto all = readMonitors(c, stream->screen);
        const auto found = std::find_if(all.begin(), all.end(),
                                        [&](const X11Monitor& m) { return m.id == configuration.displayID; });
        if (found == all.end()) {
            throw ScreenCaptureError::displayNotFound(configuration.displayID);
        }

        // One shared segment large enough for the whole monitor.
        stream->shmSize = static_cast<std::size_t>(found->width) * static_cast<std::size_t>(found->height) * 4;
        stream->shmId = shmget(IPC_PRIVATE, stream->shmSize, IPC_CREAT | 0600);
        if (stream->shmId < 0) {
            fail(requestFailed, "shmget failed");
        }
        void* address = shmat(stream->shmId, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(stream->shmId, IPC_RMID, nullptr);
            fail(requestFailed, "shmat failed");
        }
        stream->shmData = static_cast<std::uint8_t*>(address);
        stream->shmSegment = xcb_generate_id(c);
        auto* attachError = xcb_request_check(c, xcb_shm_attach_checked(c, stream->shmSegment,
                                                                          static_cast<std::uint32_t>(stream->shmId), 0));
        // Marked for removal now: it goes away with the last detach, also if the process dies.
        shmctl(stream->shmId, IPC_RMID, nullptr);
        if (attachError) {
            std::free(attachError);
            fail(requestFailed, "MIT-SHM attach refused");
        }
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
    std::shared_ptr<Stream> stream;
    X11Monitor monitor;
    {
        std::lock_guard lock(mutex_);
        if (!stream_ || !configuration_) {
            throw ScreenCaptureError::notRunning();
        }
        stream = stream_;
        monitor = monitor_;
    }
    if (configuration.displayID != monitor.id) {
        try {
            const auto all = monitors(displayName_);
            const auto found = std::find_if(all.begin(), all.end(),
                                            [&](const X11Monitor& m) { return m.id == configuration.displayID; });
            if (found == all.end()) {
                throw ScreenCaptureError::displayNotFound(configuration.displayID);
            }
            if (static_cast<std::size_t>(found->width) * static_cast<std::size_t>(found->height) * 4 > stream->shmSize) {
                fail(requestFailed, "display larger than the capture segment");
            }
            monitor = *found;
        } catch (...) {
            throw ScreenCaptureError::from(std::current_exception());
        }
    }
    {
        std::lock_guard lock(mutex_);
        if (stream_ != stream) {
            throw ScreenCaptureError::notRunning();
        }
        configuration_ = configuration;
        monitor_ = monitor;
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
    log_(LogLevel::error, "capture stopped: " + mapped.debugDescription());
    if (handler) {
        handler->didStopCapture(*this, std::make_exception_ptr(mapped));
    }
}

void X11CaptureSource::run(std::shared_ptr<Stream> stream) {
    xcb_connection_t* c = stream->connection;
    const xcb_window_t root = stream->screen->root;
    const int fd = xcb_get_file_descriptor(c);
    std::uint8_t damageEvent = 0;
    if (const auto* d = xcb_get_extension_data(c, &xcb_damage_id)) {
        damageEvent = d->first_event;
    }

    // A new damage object reports the whole screen once; the first frame covers that, so the report
    // is read and dropped before it.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(c)) {
        std::free(event);
    }
    bool dirty = true; // the first frame goes out as soon as capture runs
    std::vector<xcb_rectangle_t> damaged;
    std::uint64_t lastFrame = 0;
    bool haveFrame = false;
    std::int32_t pointerX = -1, pointerY = -1;

    const auto lost = [&](std::string what) {
        // Only a stream that nobody stopped reports its end.
        if (!stream->stopping.load()) {
            handleStreamStop(stream, std::make_exception_ptr(CapturePlatformError(
                                         std::string(x11Domain), connectionLost, std::move(what))));
        }
    };

    while (!stream->stopping.load()) {
        hostcore::CaptureConfiguration configuration;
        X11Monitor monitor;
        {
            std::lock_guard lock(mutex_);
            if (stream_ != stream || !configuration_) {
                return;
            }
            configuration = *configuration_;
            monitor = monitor_;
        }
        const std::uint64_t interval = 1'000'000 / configuration.maxFrameRate;
        const std::uint64_t now = MediaHostClock::current();

        if (configuration.showsCursor && (!haveFrame || now - lastFrame >= interval)) {
            auto* pointer = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
            if (pointer) {
                if (pointer->root_x != pointerX || pointer->root_y != pointerY) {
                    pointerX = pointer->root_x;
                    pointerY = pointer->root_y;
                    dirty = true;
                }
                std::free(pointer);
            }
        }

        if (dirty && (!haveFrame || now - lastFrame >= interval)) {
            const auto region = regionOf(configuration, monitor);
            auto* image = xcb_shm_get_image_reply(
                c,
                xcb_shm_get_image(c, root, static_cast<std::int16_t>(region.x), static_cast<std::int16_t>(region.y),
                                  static_cast<std::uint16_t>(region.width), static_cast<std::uint16_t>(region.height),
                                  ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, stream->shmSegment, 0),
                nullptr);
            if (!image) {
                if (xcb_connection_has_error(c)) {
                    lost("X server connection lost");
                    return;
                }
            } else {
                std::free(image);
                const std::uint64_t captureTime = MediaHostClock::current();
                const std::size_t stride = static_cast<std::size_t>(region.width) * 4;
                if (configuration.showsCursor) {
                    auto* cursor = xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr);
                    if (cursor) {
                        const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(cursor);
                        const int left = cursor->x - cursor->xhot - region.x;
                        const int top = cursor->y - cursor->yhot - region.y;
                        for (int cy = 0; cy < cursor->height; ++cy) {
                            const int y = top + cy;
                            if (y < 0 || y >= region.height) {
                                continue;
                            }
                            for (int cx = 0; cx < cursor->width; ++cx) {
                                const int x = left + cx;
                                if (x < 0 || x >= region.width) {
                                    continue;
                                }
                                // Premultiplied ARGB over BGRX.
                                const std::uint32_t p = pixels[cy * cursor->width + cx];
                                const std::uint32_t a = p >> 24;
                                std::uint8_t* d = stream->shmData + static_cast<std::size_t>(y) * stride +
                                                  static_cast<std::size_t>(x) * 4;
                                d[0] = static_cast<std::uint8_t>((p & 0xFF) + d[0] * (255 - a) / 255);
                                d[1] = static_cast<std::uint8_t>(((p >> 8) & 0xFF) + d[1] * (255 - a) / 255);
                                d[2] = static_cast<std::uint8_t>(((p >> 16) & 0xFF) + d[2] * (255 - a) / 255);
                            }
                        }
                        std::free(cursor);
                    }
                }

                const auto out = configuration.outputSize;
                if (!stream->pool || stream->pool->size() != out) {
                    stream->pool = hostcore::FramePool::make(out, 6);
                }
                const std::int32_t key[4] = {region.width, region.height, out.width, out.height};
                if (!stream->scaler || !std::equal(key, key + 4, stream->scalerKey)) {
                    if (stream->scaler) {
                        sws_freeContext(stream->scaler);
                    }
                    stream->scaler = sws_getContext(region.width, region.height, AV_PIX_FMT_BGR0, out.width,
                                                    out.height, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr,
                                                    nullptr);
                    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
                    // Full-range RGB in, video-range BT.709 out.
                    sws_setColorspaceDetails(stream->scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
                    std::copy(key, key + 4, stream->scalerKey);
                }
                auto buffer = stream->pool->acquire();
                if (buffer && stream->scaler) {
                    const std::uint8_t* src[] = {stream->shmData};
                    const int srcStride[] = {static_cast<int>(stride)};
                    std::uint8_t* dst[] = {buffer->lumaPlane().data(), buffer->chromaPlane().data()};
                    const int dstStride[] = {static_cast<int>(buffer->lumaStride()),
                                             static_cast<int>(buffer->chromaStride())};
                    sws_scale(stream->scaler, src, srcStride, 0, region.height, dst, dstStride);

                    hostcore::CapturedFrame frame;
                    frame.pixelBuffer = std::move(buffer);
                    frame.captureTime = protocol::HostTimestamp{captureTime};
                    frame.sourceRect = configuration.sourceRect.value_or(
                        protocol::DisplayRect{{0, 0}, {double(monitor.width), double(monitor.height)}});
                    // Changed areas, from root pixels to display points, within the region.
                    const double rx = region.x, ry = region.y;
                    for (const auto& d : damaged) {
                        const double x0 = std::max<double>(d.x, rx), y0 = std::max<double>(d.y, ry);
                        const double x1 = std::min<double>(d.x + d.width, rx + region.width);
                        const double y1 = std::min<double>(d.y + d.height, ry + region.height);
                        if (x1 > x0 && y1 > y0) {
                            frame.dirtyRects.push_back({{x0 - monitor.x, y0 - monitor.y}, {x1 - x0, y1 - y0}});
                        }
                    }
                    damaged.clear();
                    dirty = false;
                    haveFrame = true;
                    lastFrame = captureTime;
                    std::weak_ptr<X11CaptureSource> weak = weak_from_this();
                    queue_->post([weak, stream, frame = std::move(frame)] {
                        auto self = weak.lock();
                        if (!self) {
                            return;
                        }
                        std::shared_ptr<hostcore::CaptureFrameHandler> handler;
                        {
                            std::lock_guard lock(self->mutex_);
                            if (self->stream_ != stream || !self->handler_) {
                                return;
                            }
                            handler = self->handler_;
                        }
                        self->completeFrames_.fetch_add(1);
                        handler->didCaptureFrame(*self, frame);
                    });
                }
            }
        }

        // Sleep until the server sends something, the next frame is due, or stop/update wakes us.
        int timeout = 100;
        if (dirty || configuration.showsCursor) {
            const std::uint64_t sinceLast = MediaHostClock::current() - lastFrame;
            timeout = sinceLast >= interval ? 0 : static_cast<int>((interval - sinceLast + 999) / 1000);
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {stream->wakeFd, POLLIN, 0}};
        poll(fds, 2, timeout);
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto n = read(stream->wakeFd, &count, sizeof count);
            dirty = true; // a new configuration shows at once
        }
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            if ((event->response_type & 0x7F) == damageEvent + XCB_DAMAGE_NOTIFY) {
                const auto* notify = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                damaged.push_back(notify->area);
                dirty = true;
            }
            std::free(event);
        }
        if (xcb_connection_has_error(c)) {
            lost("X server connection lost");
            return;
        }
    }
}

} // namespace druvel::media
