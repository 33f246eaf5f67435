#pragma once

#include "app/media/CaptureFramePacer.h"
#include "app/media/MediaLog.h"
#include "hostcore/CaptureSource.h"
#include "platform/SerialQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace druvel::media {

// One monitor of an X screen as RandR describes it: its id (the first output of the monitor, or
// the monitor's name atom when it has none) and its place on the root window in pixels.
struct X11Monitor {
    protocol::DisplayID id;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool primary = false;

    bool operator==(const X11Monitor&) const = default;
};

// The screen capture of one layer on an X server.
//
// start opens its own connection to the server, finds the monitor whose id is the configuration's
// display, and starts a capture thread. The thread sleeps until DAMAGE reports a change on the root
// window (nothing is grabbed while the screen is still) and grabs at most maxFrameRate times a
// second on a steady cadence (CaptureFramePacer). It grabs the region through MIT-SHM, draws the
// XFixes cursor image into it when showsCursor is set, and converts it from BGRX to NV12 (BT.709,
// video range) at the output size into a pooled FrameBuffer: NV12Converter at the region's own
// size, NV12Scaler at another. ScreenGrab keeps the converted picture of the screen (without the
// cursor): a frame grabs and converts only the changed areas (from DAMAGE, each with the pixels
// its filters read around it) into it, copies it into the pooled buffer and converts the area
// under the cursor, cursor drawn, over that copy. X reports damage also for a drawing that writes
// the pixels already there: the grabbed pixels of each damaged area are compared with those the
// last frame was made of, only the tiles that differ are converted and reported as the frame's
// changed areas, and a grab in which nothing differs (the cursor drawn as before) is no frame, so
// a still screen stays still whatever repaints it. The first frame and the first after update are
// delivered whatever they show. The kept picture thus stays byte for byte a
// conversion of the whole region. The whole region is grabbed on the first frame, after an
// update, and when more than half of the output (or many rectangles) changed; a large conversion
// is shared out to a few threads (ConversionWorkers), so a 4K screen is grabbed and converted
// well within a frame interval. With
// showsCursor the pointer's moves count as changes: XInput 2 raw motion and XFixes cursor
// notifications wake the thread, which then asks where the pointer is at most once per frame
// interval (a server without XInput 2 is asked once per frame interval while the cursor is shown).
// Each frame goes to the handler on the layer's capture queue, with the changed areas in display
// points. A lost connection ends the capture: the handler is told through didStopCapture, and
// `connectionLost` that the connection to the display broke (the display may have gone away).
//
// update reads the monitor's place and size again, also for the same display (its mode may have
// changed), and makes a larger shared-memory segment when the new area needs one.
//
// One display point is one pixel here. The region memory of platforms whose frames may lag a
// region change is not needed: every frame is grabbed with the configuration of its moment.
class X11CaptureSource final : public hostcore::CaptureSource,
                               public std::enable_shared_from_this<X11CaptureSource> {
public:
    // Frames of one stream that exist at once: queued for the handler, held by it (the pipeline
    // keeps its newest for refinement) or being grabbed. When all are out the capture waits, so a
    // slow consumer sees the screen at most this many frames late instead of an ever longer queue.
    static constexpr std::size_t queueDepth = 4;

    // `displayName` empty: $DISPLAY. `permissionCheck` tells whether capture is allowed now.
    // `connectionLost` (may be empty) is told, from any thread, each time a stream's connection is
    // found broken.
    static std::shared_ptr<X11CaptureSource> make(std::shared_ptr<platform::SerialQueue> queue,
                                                  std::string displayName = {},
                                                  std::function<bool()> permissionCheck = nullptr,
                                                  LogSink log = standardErrorLog("capture"),
                                                  std::function<void()> connectionLost = nullptr);
    ~X11CaptureSource() override;

    void start(const hostcore::CaptureConfiguration& configuration,
               std::shared_ptr<hostcore::CaptureFrameHandler> handler) override;
    void update(const hostcore::CaptureConfiguration& configuration) override;
    void stop() noexcept override;

    // The monitors of a display; throws hostcore::CapturePlatformError when it cannot be read.
    static std::vector<X11Monitor> monitors(const std::string& displayName);

    std::uint64_t completeFrames() const { return completeFrames_.load(); }
    // Turns of the capture thread's loop, one per wake-up: it stays put while the screen is still.
    std::uint64_t wakeups() const { return wakeups_.load(); }
    // Frames made by grabbing and converting only the changed areas into the kept picture.
    std::uint64_t partialFrames() const { return partialFrames_.load(); }

    struct Stream;

private:
    X11CaptureSource(std::shared_ptr<platform::SerialQueue> queue, std::string displayName,
                     std::function<bool()> permissionCheck, LogSink log, std::function<void()> connectionLost);

    void run(std::shared_ptr<Stream> stream);
    void joinRetired();
    void handleStreamStop(const std::shared_ptr<Stream>& stream, std::exception_ptr error);

    const std::shared_ptr<platform::SerialQueue> queue_;
    const std::string displayName_;
    const std::function<bool()> permissionCheck_;
    const LogSink log_;
    const std::function<void()> connectionLost_;

    // Serialises updates: each reads the monitors and may make a segment before committing.
    std::mutex updateMutex_;
    mutable std::mutex mutex_;
    std::shared_ptr<Stream> stream_;
    std::vector<std::shared_ptr<Stream>> retired_;
    std::shared_ptr<hostcore::CaptureFrameHandler> handler_;
    std::optional<hostcore::CaptureConfiguration> configuration_;
    X11Monitor monitor_;
    bool busy_ = false;

    std::atomic<std::uint64_t> completeFrames_{0};
    std::atomic<std::uint64_t> wakeups_{0};
    std::atomic<std::uint64_t> partialFrames_{0};
};

} // namespace druvel::media
