#pragma once

// The state of one capture stream, shared by the source's lifecycle (X11CaptureSource.cpp) and its
// capture thread (X11CaptureLoop.cpp).

#include "app/media/X11CaptureSource.h"
#include "app/media/X11ScreenGrab.h"
#include "hostcore/FrameBuffer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include <unistd.h>
#include <xcb/xcb.h>

namespace druvel::media {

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
    ScreenGrab grab;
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

} // namespace druvel::media
