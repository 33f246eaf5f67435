#pragma once

#include "protocol/FrameNumber.h"
#include "protocol/StreamID.h"

#include <cstdint>
#include <vector>

namespace druvel::transport {

// The receiver's request to send fragments of one video frame again.
struct VideoNACKFrame {
    protocol::StreamID streamID;
    protocol::FrameNumber frameNumber;
    std::vector<std::uint16_t> missingFragments;

    bool operator==(const VideoNACKFrame&) const = default;
};

} // namespace druvel::transport
