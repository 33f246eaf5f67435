#pragma once

#include "platform/Bytes.h"
#include "protocol/ChannelID.h"
#include "protocol/GoodbyeReason.h"
#include "transport/AckFrame.h"
#include "transport/ReliableFrameHeader.h"
#include "transport/VideoFECHeader.h"
#include "transport/VideoFragmentHeader.h"
#include "transport/VideoNACKFrame.h"

#include <variant>

namespace druvel::transport {

// One fragment of a message on a reliable channel.
struct ReliableFrame {
    ReliableFrameHeader header;
    Bytes payload;
    bool operator==(const ReliableFrame&) const = default;
};

// One whole message on an unreliable channel.
struct DatagramFrame {
    protocol::ChannelID channel = protocol::ChannelID::control;
    Bytes payload;
    bool operator==(const DatagramFrame&) const = default;
};

struct VideoFragmentFrame {
    VideoFragmentHeader header;
    Bytes payload;
    bool operator==(const VideoFragmentFrame&) const = default;
};

struct VideoFECFrame {
    VideoFECHeader header;
    Bytes payload;
    bool operator==(const VideoFECFrame&) const = default;
};

// The sender ends the session for this reason.
struct CloseFrame {
    protocol::GoodbyeReason reason = protocol::GoodbyeReason::normal;
    bool operator==(const CloseFrame&) const = default;
};

// Ends the frame list: every byte after it in the packet is ignored.
struct PaddingFrame {
    bool operator==(const PaddingFrame&) const = default;
};

// Asks for an acknowledgement and carries nothing else.
struct KeepaliveFrame {
    bool operator==(const KeepaliveFrame&) const = default;
};

// The decoded form of one frame of a data packet.
using PacketFrame = std::variant<AckFrame, ReliableFrame, DatagramFrame, VideoFragmentFrame, VideoFECFrame,
                                 VideoNACKFrame, CloseFrame, PaddingFrame, KeepaliveFrame>;

} // namespace druvel::transport
