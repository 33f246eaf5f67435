#pragma once

#include "hostcore/FrameBuffer.h"
#include "protocol/Geometry.h"
#include "protocol/HostTimestamp.h"

#include <memory>
#include <vector>

namespace druvel::hostcore {

// One captured picture as a capture source hands it to its frame handler. Copies share the pixel
// buffer by reference. No equality: two frames are never compared.
struct CapturedFrame {
    // outputSize pixels in the configured pixel format.
    std::shared_ptr<FrameBuffer> pixelBuffer;
    // When the picture was captured, on the host's media clock.
    protocol::HostTimestamp captureTime;
    // The region of the display the picture shows, in display points.
    protocol::DisplayRect sourceRect;
    // Regions changed since the previous frame, in the same space as sourceRect; empty when the
    // capture reports none.
    std::vector<protocol::DisplayRect> dirtyRects;
};

} // namespace druvel::hostcore
