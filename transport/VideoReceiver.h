#pragma once

#include "platform/Bytes.h"
#include "protocol/StreamID.h"
#include "transport/VideoFECHeader.h"
#include "transport/VideoFragmentHeader.h"
#include "transport/VideoFrameInfo.h"
#include "transport/VideoNACKFrame.h"
#include "transport/VideoReceiverEvent.h"
#include "transport/VideoStreamReceiver.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace druvel::transport {

// The receiving half of the video path (client role). Collects video fragments and parity items per
// stream and frame, rebuilds a fragment from parity when it is the only one missing from its group,
// joins complete frames, asks at most once per frame for missing fragments when the round trip leaves
// time for a repair, and hands frames upward in order per stream, reporting those that will not
// arrive as lost.
//
// A plain record owned by the session core and used only on the transport queue. Times are µs of the
// session clock; `rtt` is the session's smoothed round-trip time.
struct VideoReceiver {
    struct StreamOrder {
        bool operator()(protocol::StreamID a, protocol::StreamID b) const { return a.rawValue < b.rawValue; }
    };

    // Bytes the receiver holds at most for frames in progress and frames waiting for delivery. Over
    // it, the oldest incomplete frame is dropped first (then, should complete frames alone exceed it,
    // the oldest complete one); a dropped frame is reported lost like any frame that does not arrive.
    static constexpr std::int64_t defaultByteBudget = std::int64_t{64} << 20;

    std::map<protocol::StreamID, VideoStreamReceiver, StreamOrder> streams;
    // Counters; all wrap around.
    std::uint32_t fecRecoveries = 0; // fragments rebuilt from parity
    std::uint32_t nackRecoveries = 0; // fragments that arrived for a frame after its NACK
    std::uint32_t framesLost = 0; // lost events made
    std::uint32_t framesDelivered = 0; // frame events made
    std::uint32_t nacksSent = 0; // NACKs made
    std::uint32_t receivedFragments = 0; // fragment frames handed in (parity items not counted)
    std::uint32_t framesEvicted = 0; // frames dropped to stay within the byte budget
    // Reads a complete frame's capture time and keyframe flag; set by the session core. Without it,
    // every complete frame counts as unreadable and is reported lost.
    VideoFrameInspector inspect;
    std::int64_t byteBudget = defaultByteBudget;

    void receiveFragment(const VideoFragmentHeader& header, ByteView payload, std::uint64_t now);
    void receiveFEC(const VideoFECHeader& header, ByteView payload, std::uint64_t now);

    // Some stream holds a complete frame not yet drained: the receive path drains at once.
    bool hasCompleteFrames() const;

    // NACKs due now, at most one per frame.
    std::vector<VideoNACKFrame> collectNACKs(std::uint64_t now, std::uint64_t rtt);

    // The earliest loss or NACK time that can still matter; the session timer fires no later and the
    // core then drains.
    std::optional<std::uint64_t> nextDeadline(std::uint64_t rtt) const;

    // Frames ready for delivery and frames given up, streams in ascending order, each stream's events
    // in the order made.
    std::vector<VideoReceiverEvent> drainEvents(std::uint64_t now, std::uint64_t rtt);

    // Bytes held, as counted against the budget.
    std::int64_t bufferedBytes() const;

private:
    VideoStreamReceiver& stream(protocol::StreamID id) { return streams[id]; }
    void add(const VideoStreamReceiver::Tally& tally);
    void enforceBudget();
};

} // namespace druvel::transport
