#pragma once

#include "platform/Bytes.h"
#include "protocol/FrameNumber.h"
#include "protocol/StreamID.h"
#include "transport/FrameReceiveTiming.h"

#include <variant>

namespace druvel::transport {

// What the video receiver hands upward, in delivery order per stream.
struct VideoReceiverEvent {
    // A complete frame: its serialised bytes and when its fragments arrived.
    struct Frame {
        Bytes serialized;
        FrameReceiveTiming timing;
        bool operator==(const Frame&) const = default;
    };
    // A frame that will not be delivered.
    struct Lost {
        protocol::FrameNumber frameNumber;
        bool operator==(const Lost&) const = default;
    };
    using Kind = std::variant<Frame, Lost>;

    protocol::StreamID stream;
    Kind kind;

    bool operator==(const VideoReceiverEvent&) const = default;
};

} // namespace druvel::transport
