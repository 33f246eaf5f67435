#include "app/media/X11CaptureSource.h"

#include "app/input/RandrMonitors.h"
#include "app/media/NV12Converter.h"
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

// The texts of the capture's platform errors, read by the user in the event log and the menu.
constexpr std::string_view connectionLostText = "與 X 伺服器的連線中斷，無法繼續擷取畫面。";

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

// Root-window pixels of a configuration's region on a monitor, clamped to the monitor.
struct PixelRegion {
    std::int32_t x = 0, y = 0, width = 0, height = 0;

    bool operator==(const PixelRegion&) const = default;
    std::int64_t area() const { return std::int64_t{width} * height; }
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

std::uint64_t monotonicNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::size_t segmentBytes(const X11Monitor& monitor) {
    return static_cast<std::size_t>(monitor.width) * static_cast<std::size_t>(monitor.height) * 4;
}

// A shared-memory segment attached to the server. Dropping it unmaps it on our side; the server's
// attachment is ended with detach() while the connection lives (closing the connection ends it too).
struct ShmSegment {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    xcb_shm_seg_t id = 0;

    ShmSegment() = default;
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;
    ~ShmSegment() {
        if (data) {
            shmdt(data);
        }
    }

    void detach(xcb_connection_t* c) const { xcb_shm_detach(c, id); }
};

std::unique_ptr<ShmSegment> makeSegment(xcb_connection_t* c, std::size_t size) {
    auto segment = std::make_unique<ShmSegment>();
    const int shmId = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shmId < 0) {
        fail(requestFailed, "無法建立擷取畫面用的共享記憶體。");
    }
    void* address = shmat(shmId, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(shmId, IPC_RMID, nullptr);
        fail(requestFailed, "無法使用擷取畫面用的共享記憶體。");
    }
    segment->data = static_cast<std::uint8_t*>(address);
    segment->size = size;
    segment->id = xcb_generate_id(c);
    auto* attachError = xcb_request_check(c, xcb_shm_attach_checked(c, segment->id, static_cast<std::uint32_t>(shmId), 0));
    // Marked for removal now: it goes away with the last detach, also if the process dies.
    shmctl(shmId, IPC_RMID, nullptr);
    if (attachError) {
        std::free(attachError);
        fail(requestFailed, "X 伺服器拒絕了共享記憶體（MIT-SHM），無法擷取畫面。");
    }
    return segment;
}

// A scaled BGRX → NV12 conversion (BT.709, video range) with libswscale: the region is grabbed at
// one size and sent at another. Unscaled conversions go through NV12Converter instead. Contexts are
// kept per size (a few, the least used goes).
class ScalingConverter {
public:
    ScalingConverter() = default;
    ScalingConverter(const ScalingConverter&) = delete;
    ScalingConverter& operator=(const ScalingConverter&) = delete;
    ~ScalingConverter() {
        for (const auto& entry : contexts_) {
            sws_freeContext(entry.context);
        }
    }

    // width×height pixels into outWidth×outHeight NV12 planes; false when libswscale refuses.
    bool convert(const std::uint8_t* pixels, std::size_t stride, std::int32_t width, std::int32_t height,
                 std::uint8_t* luma, std::size_t lumaStride, std::uint8_t* chroma, std::size_t chromaStride,
                 std::int32_t outWidth, std::int32_t outHeight) {
        SwsContext* context = contextFor({width, height, outWidth, outHeight});
        if (!context) {
            return false;
        }
        const std::uint8_t* src[] = {pixels};
        const int srcStride[] = {static_cast<int>(stride)};
        std::uint8_t* dst[] = {luma, chroma};
        const int dstStride[] = {static_cast<int>(lumaStride), static_cast<int>(chromaStride)};
        sws_scale(context, src, srcStride, 0, height, dst, dstStride);
        return true;
    }

private:
    static constexpr std::size_t capacity = 16;
    struct Entry {
        std::array<std::int32_t, 4> key;
        SwsContext* context;
        std::uint64_t used;
    };

    SwsContext* contextFor(const std::array<std::int32_t, 4>& key) {
        ++clock_;
        for (auto& entry : contexts_) {
            if (entry.key == key) {
                entry.used = clock_;
                return entry.context;
            }
        }
        SwsContext* context = sws_getContext(key[0], key[1], AV_PIX_FMT_BGR0, key[2], key[3], AV_PIX_FMT_NV12,
                                             SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!context) {
            return nullptr;
        }
        // Full-range RGB in, BT.709 video range out: what NV12Converter gives and the encoders signal.
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        if (sws_setColorspaceDetails(context, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16) < 0) {
            sws_freeContext(context);
            return nullptr;
        }
        if (contexts_.size() == capacity) {
            auto oldest = std::min_element(contexts_.begin(), contexts_.end(),
                                           [](const Entry& a, const Entry& b) { return a.used < b.used; });
            sws_freeContext(oldest->context);
            contexts_.erase(oldest);
        }
        contexts_.push_back(Entry{key, context, clock_});
        return context;
    }

    std::vector<Entry> contexts_;
    std::uint64_t clock_ = 0;
};

// The converted picture of a region, kept between grabs.
struct KeptPicture {
    bool valid = false;
    PixelRegion region;
    std::vector<std::uint8_t> luma, chroma; // strides: the region's width
};

} // namespace

struct X11CaptureSource::Stream {
    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
    // The XInput 2 opcode when the server has XInput 2 (raw motion tells of the pointer's moves).
    std::uint8_t xinputOpcode = 0;

    // Under the source's lock: a larger segment made by update, taken over by the capture thread,
    // and the size of the largest segment made so far.
    std::unique_ptr<ShmSegment> grownSegment;
    std::size_t segmentCapacity = 0;

    // Owned by the capture thread.
    std::unique_ptr<ShmSegment> segment;
    NV12Converter converter;
    ScalingConverter scaler;
    // The screen as last converted, without the cursor: unscaled grabs convert only what changed
    // into it and hand the encoder a copy.
    KeptPicture kept;
    std::vector<std::uint8_t> cursorPixels;
    std::shared_ptr<hostcore::FramePool> pool;

    ~Stream() {
        segment.reset();
        grownSegment.reset();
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
            fail(connectionLost, std::string(connectionLostText));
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
    log_(LogLevel::error, "capture stopped: " + mapped.debugDescription());
    if (handler) {
        handler->didStopCapture(*this, std::make_exception_ptr(mapped));
    }
}

namespace {

// Premultiplied ARGB cursor image over BGRX pixels of a region whose top-left is (regionX, regionY).
void drawCursor(const xcb_xfixes_get_cursor_image_reply_t* cursor, std::uint8_t* pixels, std::size_t stride,
                std::int32_t regionX, std::int32_t regionY, std::int32_t width, std::int32_t height) {
    const std::uint32_t* image = xcb_xfixes_get_cursor_image_cursor_image(cursor);
    const int left = cursor->x - cursor->xhot - regionX;
    const int top = cursor->y - cursor->yhot - regionY;
    for (int cy = 0; cy < cursor->height; ++cy) {
        const int y = top + cy;
        if (y < 0 || y >= height) {
            continue;
        }
        for (int cx = 0; cx < cursor->width; ++cx) {
            const int x = left + cx;
            if (x < 0 || x >= width) {
                continue;
            }
            const std::uint32_t p = image[cy * cursor->width + cx];
            const std::uint32_t a = p >> 24;
            std::uint8_t* d = pixels + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
            d[0] = static_cast<std::uint8_t>((p & 0xFF) + d[0] * (255 - a) / 255);
            d[1] = static_cast<std::uint8_t>(((p >> 8) & 0xFF) + d[1] * (255 - a) / 255);
            d[2] = static_cast<std::uint8_t>(((p >> 16) & 0xFF) + d[2] * (255 - a) / 255);
        }
    }
}

// Asks for (or stops asking for) the events that tell of the pointer: XFixes cursor changes and,
// with XInput 2, raw motion of every master device.
void selectCursorEvents(xcb_connection_t* c, xcb_window_t root, std::uint8_t xinputOpcode, bool wanted) {
    xcb_xfixes_select_cursor_input(c, root, wanted ? XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR : 0);
    if (xinputOpcode != 0) {
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t mask;
        } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, wanted ? std::uint32_t{XCB_INPUT_XI_EVENT_MASK_RAW_MOTION} : 0u};
        xcb_input_xi_select_events(c, root, 1, &selection.head);
    }
}

// At most this many changed rectangles are grabbed one by one; more, or more than half the region,
// and the region is grabbed whole.
constexpr std::size_t maxPartialRectangles = 16;

// A rectangle of root pixels widened to the chroma grid of `region` (even offsets and sizes from
// its origin) and clipped to it; empty when it misses the region. The region's size is even.
PixelRegion chromaAligned(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                          const PixelRegion& region) {
    const auto a = NV12Converter::aligned({x - region.x, y - region.y, width, height}, region.width, region.height);
    if (a.width == 0) {
        return {};
    }
    return {region.x + a.x, region.y + a.y, a.width, a.height};
}

// Rows grabbed above and below a changed rectangle: the chroma rows next to it are filtered over
// rows of the rectangle and over up to three rows beyond it, so they are converted anew too. Even,
// so a grab stays on the chroma grid.
constexpr std::int32_t filterRows = 4;

// A changed rectangle (on the chroma grid, root pixels) and what is grabbed for it: the same
// columns with up to filterRows more rows above and below, within the region. Converted from its
// grab, the rectangle gives the bytes a conversion of the whole region gives there.
struct Part {
    PixelRegion changed;
    PixelRegion grabbed;
    std::size_t offset = 0; // where the grab lies in the segment
};

Part partOf(const PixelRegion& changed, const PixelRegion& region) {
    const std::int32_t top = std::max(changed.y - filterRows, region.y);
    const std::int32_t bottom = std::min(changed.y + changed.height + filterRows, region.y + region.height);
    return {changed, {changed.x, top, changed.width, bottom - top}};
}

// Converts the changed rectangle of a part into the same place of a picture of the region's size;
// `pixels` holds the part's grab, `stride` bytes a row.
void convertPart(const NV12Converter& converter, const std::uint8_t* pixels, std::size_t stride, const Part& part,
                 const PixelRegion& region, std::uint8_t* luma, std::size_t lumaStride, std::uint8_t* chroma,
                 std::size_t chromaStride) {
    const auto x = static_cast<std::size_t>(part.grabbed.x - region.x);
    const auto y = static_cast<std::size_t>(part.grabbed.y - region.y); // even
    converter.convert({pixels, stride, part.grabbed.width, part.grabbed.height},
                      {luma + y * lumaStride + x, lumaStride, chroma + y / 2 * chromaStride + x, chromaStride},
                      {0, part.changed.y - part.grabbed.y, part.changed.width, part.changed.height});
}

// Grabs the region (or, when the output is unscaled and the kept picture holds the region, only
// the changed rectangles and the area under the cursor) and fills `buffer` with the frame. The
// cursor is drawn on the frame only, never into the kept picture. False when a grab failed.
bool grabFrame(X11CaptureSource::Stream& stream, const PixelRegion& region, protocol::PixelSize out,
               bool showsCursor, const std::vector<xcb_rectangle_t>& damaged, hostcore::FrameBuffer& buffer,
               std::int32_t& pointerX, std::int32_t& pointerY, bool& partial) {
    partial = false;
    xcb_connection_t* c = stream.connection;
    const xcb_window_t root = stream.screen->root;
    const std::size_t stride = static_cast<std::size_t>(region.width) * 4;
    // Frames have even sizes, so an unscaled region has too.
    const bool keeps = out.width == region.width && out.height == region.height;
    KeptPicture& kept = stream.kept;
    if (!keeps || kept.region != region) {
        kept.valid = false;
    }

    std::unique_ptr<xcb_xfixes_get_cursor_image_reply_t, decltype(&std::free)> cursor(nullptr, &std::free);
    if (showsCursor) {
        cursor.reset(xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
        if (cursor) {
            pointerX = cursor->x;
            pointerY = cursor->y;
        }
    }
    std::optional<Part> cursorPart;
    if (cursor && keeps) {
        const auto area = chromaAligned(cursor->x - cursor->xhot, cursor->y - cursor->yhot, cursor->width,
                                        cursor->height, region);
        if (area.width > 0) {
            cursorPart = partOf(area, region);
        }
    }

    // What to grab: the changed rectangles, each into its own place in the segment, then the area
    // under the cursor; or the whole region.
    std::vector<Part> parts;
    bool whole = !kept.valid;
    if (!whole) {
        std::int64_t area = 0;
        for (const auto& d : damaged) {
            const auto changed = chromaAligned(d.x, d.y, d.width, d.height, region);
            if (changed.width > 0) {
                parts.push_back(partOf(changed, region));
                area += changed.area();
            }
        }
        whole = parts.size() > maxPartialRectangles || 2 * area > region.area();
        if (cursorPart) {
            parts.push_back(*cursorPart);
        }
        std::int64_t grabbed = 0;
        for (const auto& part : parts) {
            grabbed += part.grabbed.area();
        }
        whole = whole || static_cast<std::size_t>(grabbed) * 4 > stream.segment->size;
    }
    if (whole) {
        parts.assign(1, Part{region, region});
        if (stride * static_cast<std::size_t>(region.height) > stream.segment->size) {
            return false;
        }
    }
    std::vector<xcb_shm_get_image_cookie_t> cookies;
    std::size_t offset = 0;
    for (auto& part : parts) {
        const auto& g = part.grabbed;
        cookies.push_back(xcb_shm_get_image(c, root, static_cast<std::int16_t>(g.x), static_cast<std::int16_t>(g.y),
                                            static_cast<std::uint16_t>(g.width), static_cast<std::uint16_t>(g.height),
                                            ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, stream.segment->id,
                                            static_cast<std::uint32_t>(offset)));
        part.offset = offset;
        offset += static_cast<std::size_t>(g.area()) * 4;
    }
    bool grabbed = true;
    for (const auto cookie : cookies) {
        auto* image = xcb_shm_get_image_reply(c, cookie, nullptr);
        grabbed = grabbed && image;
        std::free(image);
    }
    if (!grabbed) {
        kept.valid = false;
        return false;
    }
    std::uint8_t* const pixels = stream.segment->data;
    std::uint8_t* const luma = buffer.lumaPlane().data();
    std::uint8_t* const chroma = buffer.chromaPlane().data();

    if (!keeps) {
        // Scaled: the whole region, with the cursor, straight into the frame.
        if (cursor) {
            drawCursor(cursor.get(), pixels, stride, region.x, region.y, region.width, region.height);
        }
        return stream.scaler.convert(pixels, stride, region.width, region.height, luma, buffer.lumaStride(), chroma,
                                     buffer.chromaStride(), out.width, out.height);
    }

    const auto width = static_cast<std::size_t>(region.width);
    if (whole) {
        kept.luma.resize(width * static_cast<std::size_t>(region.height));
        kept.chroma.resize(width * static_cast<std::size_t>(region.height / 2));
        kept.region = region;
    }
    const std::size_t changed = whole ? 1 : parts.size() - (cursorPart ? 1 : 0);
    for (std::size_t i = 0; i < changed; ++i) {
        convertPart(stream.converter, pixels + parts[i].offset, static_cast<std::size_t>(parts[i].grabbed.width) * 4,
                    parts[i], region, kept.luma.data(), width, kept.chroma.data(), width);
    }
    kept.valid = true;
    partial = !whole;

    // The frame: a copy of the kept picture.
    const auto rows = static_cast<std::size_t>(region.height);
    for (std::size_t y = 0; y < rows; ++y) {
        std::memcpy(luma + y * buffer.lumaStride(), kept.luma.data() + y * width, width);
    }
    for (std::size_t y = 0; y < rows / 2; ++y) {
        std::memcpy(chroma + y * buffer.chromaStride(), kept.chroma.data() + y * width, width);
    }

    // The cursor over the area under it (and the rows around it), on the frame only.
    if (cursorPart) {
        const PixelRegion& g = cursorPart->grabbed;
        const std::uint8_t* under = whole ? pixels + static_cast<std::size_t>(g.y - region.y) * stride +
                                                static_cast<std::size_t>(g.x - region.x) * 4
                                          : pixels + parts.back().offset;
        const std::size_t areaStride = static_cast<std::size_t>(g.width) * 4;
        const std::size_t underStride = whole ? stride : areaStride;
        stream.cursorPixels.resize(areaStride * static_cast<std::size_t>(g.height));
        for (std::size_t y = 0; y < static_cast<std::size_t>(g.height); ++y) {
            std::memcpy(stream.cursorPixels.data() + y * areaStride, under + y * underStride, areaStride);
        }
        drawCursor(cursor.get(), stream.cursorPixels.data(), areaStride, g.x, g.y, g.width, g.height);
        convertPart(stream.converter, stream.cursorPixels.data(), areaStride, *cursorPart, region, luma,
                    buffer.lumaStride(), chroma, buffer.chromaStride());
    }
    return true;
}

} // namespace

void X11CaptureSource::run(std::shared_ptr<Stream> stream) {
    xcb_connection_t* c = stream->connection;
    const xcb_window_t root = stream->screen->root;
    const int fd = xcb_get_file_descriptor(c);
    std::uint8_t damageEvent = 0;
    if (const auto* d = xcb_get_extension_data(c, &xcb_damage_id)) {
        damageEvent = d->first_event;
    }
    std::uint8_t xfixesEvent = 0;
    if (const auto* d = xcb_get_extension_data(c, &xcb_xfixes_id)) {
        xfixesEvent = d->first_event;
    }

    // A new damage object reports the whole screen once; the first frame covers that, so the report
    // is read and dropped before it.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(c)) {
        std::free(event);
    }
    bool dirty = true; // the first frame goes out as soon as capture runs
    // The pointer may have moved since it was last looked at (raw motion came).
    bool pointerMayHaveMoved = false;
    bool cursorEventsSelected = false;
    std::vector<xcb_rectangle_t> damaged;
    CaptureFramePacer pacer;
    std::int32_t pointerX = -1, pointerY = -1;
    bool showsCursor = false;

    const auto lost = [&](std::string what) {
        // Only a stream that nobody stopped reports its end.
        if (!stream->stopping.load()) {
            handleStreamStop(stream, std::make_exception_ptr(CapturePlatformError(
                                         std::string(x11Domain), connectionLost, std::move(what))));
        }
    };
    const auto handle = [&](xcb_generic_event_t* event) {
        const std::uint8_t type = event->response_type & 0x7F;
        if (type == damageEvent + XCB_DAMAGE_NOTIFY) {
            damaged.push_back(reinterpret_cast<xcb_damage_notify_event_t*>(event)->area);
            dirty = true;
        } else if (type == xfixesEvent + XCB_XFIXES_CURSOR_NOTIFY) {
            if (showsCursor) {
                dirty = true; // the cursor's look changed
            }
        } else if (type == XCB_GE_GENERIC && stream->xinputOpcode != 0 &&
                   reinterpret_cast<xcb_ge_generic_event_t*>(event)->extension == stream->xinputOpcode) {
            pointerMayHaveMoved = showsCursor; // raw motion, selected only while the cursor is shown
        }
        std::free(event);
    };

    while (!stream->stopping.load()) {
        wakeups_.fetch_add(1);
        hostcore::CaptureConfiguration configuration;
        X11Monitor monitor;
        std::unique_ptr<ShmSegment> retiredSegment;
        {
            std::lock_guard lock(mutex_);
            if (stream_ != stream || !configuration_) {
                return;
            }
            configuration = *configuration_;
            monitor = monitor_;
            if (stream->grownSegment) {
                retiredSegment = std::exchange(stream->segment, std::move(stream->grownSegment));
            }
        }
        if (retiredSegment) {
            retiredSegment->detach(c);
            retiredSegment.reset();
        }
        showsCursor = configuration.showsCursor;
        if (showsCursor != cursorEventsSelected) {
            selectCursorEvents(c, root, stream->xinputOpcode, showsCursor);
            cursorEventsSelected = showsCursor;
            pointerMayHaveMoved = false;
        }
        // Without raw motion the pointer is asked for once per frame interval while it is shown.
        if (showsCursor && stream->xinputOpcode == 0) {
            pointerMayHaveMoved = true;
        }
        // Rounded up: the plan's rate is never exceeded.
        const std::uint64_t interval = (1'000'000'000u + configuration.maxFrameRate - 1) / configuration.maxFrameRate;
        const std::uint64_t now = monotonicNanoseconds();

        if ((dirty || pointerMayHaveMoved) && pacer.due(now)) {
            if (!dirty && showsCursor) {
                auto* pointer = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
                if (pointer) {
                    if (pointer->root_x != pointerX || pointer->root_y != pointerY) {
                        dirty = true;
                    }
                    std::free(pointer);
                }
            }
            pointerMayHaveMoved = false;
        }

        if (dirty && pacer.due(now)) {
            pacer.grabbed(now, interval);
            // The moment the grab was asked for, on the media clock (the same monotonic clock).
            const std::uint64_t captureTime = now / 1000;
            const auto region = regionOf(configuration, monitor);
            const auto out = configuration.outputSize;
            if (!stream->pool || stream->pool->size() != out) {
                stream->pool = hostcore::FramePool::make(out, queueDepth);
            }
            auto buffer = stream->pool->acquire();
            if (!buffer) {
                // No free buffer: the picture goes out with the next grab, the changes wait for it.
            } else if (bool partial = false;
                       grabFrame(*stream, region, out, showsCursor, damaged, *buffer, pointerX, pointerY, partial)) {
                dirty = false;
                if (partial) {
                    partialFrames_.fetch_add(1);
                }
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
            } else {
                // Whether it worked or not (the region may lie outside a screen that shrank until
                // the next update), the change is dealt with: the next grab waits for the next change.
                dirty = false;
                damaged.clear();
                if (xcb_connection_has_error(c)) {
                    lost(std::string(connectionLostText));
                    return;
                }
            }
        }

        // Events xcb read while waiting for a reply are queued already and would not wake a poll.
        bool queued = false;
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(c)) {
            handle(event);
            queued = true;
        }
        if (!queued) {
            // Sleep until the server sends something (no need while a frame is waiting for its
            // deadline: what comes is read then), the deadline passes, or stop/update wakes us.
            const bool waiting = dirty || pointerMayHaveMoved;
            pollfd fds[2] = {{stream->wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
            timespec timeout{};
            const timespec* limit = nullptr;
            if (waiting) {
                const std::uint64_t at = monotonicNanoseconds();
                const std::uint64_t left = pacer.next() > at ? pacer.next() - at : 0;
                timeout.tv_sec = static_cast<time_t>(left / 1'000'000'000u);
                timeout.tv_nsec = static_cast<long>(left % 1'000'000'000u);
                limit = &timeout;
            }
            xcb_flush(c);
            ppoll(fds, waiting ? 1 : 2, limit, nullptr);
            if (fds[0].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto n = read(stream->wakeFd, &count, sizeof count);
                dirty = true; // a new configuration shows at once
                stream->kept.valid = false; // and is grabbed whole (the monitor's mode may have changed)
            }
        }
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            handle(event);
        }
        if (xcb_connection_has_error(c)) {
            lost(std::string(connectionLostText));
            return;
        }
    }
}

} // namespace druvel::media
