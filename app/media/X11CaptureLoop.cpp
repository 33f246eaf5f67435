// The capture thread of X11CaptureSource: it sleeps until DAMAGE, the pointer or a new
// configuration wakes it, grabs on the pacer's cadence (ScreenGrab does the grab and conversion of
// what changed) and posts each frame to the layer's capture queue.

#include "app/media/CursorOverlay.h"
#include "app/media/X11CaptureStream.h"
#include "hostcore/CapturePlatformError.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

namespace druvel::media {

using hostcore::CapturePlatformError;

namespace {

// Root-window pixels of a configuration's region on a monitor, clamped to the monitor.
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
    std::vector<PixelRegion> changed;
    CaptureFramePacer pacer;
    std::int32_t pointerX = -1, pointerY = -1;
    bool showsCursor = false;
    // Without XInput 2: when the pointer is next asked for while the cursor is shown.
    std::uint64_t pointerQueryAt = 0;

    const auto lost = [&](std::string what) {
        if (connectionLost_) {
            connectionLost_();
        }
        // Only a stream that nobody stopped reports its end.
        if (!stream->stopping.load()) {
            handleStreamStop(stream, std::make_exception_ptr(CapturePlatformError(
                                         std::string(x11error::domain), x11error::connectionLost, std::move(what))));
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
            stream->grab.invalidate();  // the delivered picture may lie in it
            retiredSegment->detach(c);
            retiredSegment.reset();
        }
        showsCursor = configuration.showsCursor;
        if (showsCursor != cursorEventsSelected) {
            selectCursorEvents(c, root, stream->xinputOpcode, showsCursor);
            cursorEventsSelected = showsCursor;
            pointerMayHaveMoved = false;
        }
        // Rounded up: the plan's rate is never exceeded.
        const std::uint64_t interval = (1'000'000'000u + configuration.maxFrameRate - 1) / configuration.maxFrameRate;
        const std::uint64_t now = monotonicNanoseconds();
        // Without raw motion the pointer is asked for once per frame interval while it is shown.
        const bool pollsPointer = showsCursor && stream->xinputOpcode == 0;
        if (pollsPointer && now >= pointerQueryAt) {
            pointerMayHaveMoved = true;
        }

        if ((dirty || pointerMayHaveMoved) && pacer.due(now)) {
            if (!dirty && showsCursor) {
                pointerQueryAt = now + interval;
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
            std::optional<CursorImage> cursor;
            if (buffer && showsCursor) {
                cursor = readCursorImage(c);
                if (cursor) {
                    pointerX = cursor->x;
                    pointerY = cursor->y;
                }
            }
            bool partial = false;
            const GrabOutcome outcome =
                buffer ? stream->grab.grab(c, root, *stream->segment, region, cursor, damaged, *buffer, partial, changed)
                       : GrabOutcome::failed;
            if (!buffer) {
                // No free buffer: the picture goes out with the next grab, the changes wait for it.
            } else if (outcome == GrabOutcome::frame) {
                dirty = false;
                if (partial) {
                    partialFrames_.fetch_add(1);
                }
                hostcore::CapturedFrame frame;
                frame.pixelBuffer = std::move(buffer);
                frame.captureTime = protocol::HostTimestamp{captureTime};
                frame.sourceRect = configuration.sourceRect.value_or(
                    protocol::DisplayRect{{0, 0}, {double(monitor.width), double(monitor.height)}});
                // Changed areas (within the region), from root pixels to display points.
                for (const auto& area : changed) {
                    frame.dirtyRects.push_back({{double(area.x - monitor.x), double(area.y - monitor.y)},
                                                {double(area.width), double(area.height)}});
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
            } else if (outcome == GrabOutcome::unchanged) {
                // Drawings that left the pixels (and the cursor) as the last frame showed them.
                dirty = false;
                damaged.clear();
            } else {
                // Whether it worked or not (the region may lie outside a screen that shrank until
                // the next update), the change is dealt with: the next grab waits for the next change.
                dirty = false;
                damaged.clear();
                if (xcb_connection_has_error(c)) {
                    lost(std::string(x11error::connectionLostText));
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
            // Without raw motion a shown cursor also wakes the thread when the pointer is next
            // asked for (no sooner than the pacer lets it be).
            const bool waiting = dirty || pointerMayHaveMoved;
            pollfd fds[2] = {{stream->wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
            timespec timeout{};
            const timespec* limit = nullptr;
            if (waiting || pollsPointer) {
                const std::uint64_t deadline = waiting ? pacer.next() : std::max(pacer.next(), pointerQueryAt);
                const std::uint64_t at = monotonicNanoseconds();
                const std::uint64_t left = deadline > at ? deadline - at : 0;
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
                stream->grab.invalidate(); // and is grabbed whole (the monitor's mode may have changed)
            }
        }
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            handle(event);
        }
        if (xcb_connection_has_error(c)) {
            lost(std::string(x11error::connectionLostText));
            return;
        }
    }
}

} // namespace druvel::media
