#pragma once

#include "platform/Bytes.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace druvel::transport {

// What the video receiver needs to know of a complete frame: read from its metadata.
struct VideoFrameInfo {
    std::uint64_t captureTime = 0; // the sender's host timestamp of the capture, µs
    bool isKeyframe = false;

    bool operator==(const VideoFrameInfo&) const = default;
};

// Reads the info from a serialised frame; nothing when its metadata does not parse.
using VideoFrameInspector = std::function<std::optional<VideoFrameInfo>(ByteView serialized)>;

} // namespace druvel::transport
