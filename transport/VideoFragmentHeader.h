#pragma once

#include "protocol/FrameNumber.h"
#include "protocol/StreamID.h"

#include <cstdint>

namespace druvel::transport {

// The fields of a video fragment frame before its payload: one slice of a serialised video frame.
// On encoding, the length written is the payload's actual size, not `length`.
struct VideoFragmentHeader {
    protocol::StreamID streamID;
    protocol::FrameNumber frameNumber;
    std::uint16_t fragmentIndex = 0;
    std::uint16_t fragmentCount = 0;
    std::uint16_t length = 0;

    bool operator==(const VideoFragmentHeader&) const = default;
};

} // namespace druvel::transport
