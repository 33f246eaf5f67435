#pragma once

#include "platform/Bytes.h"
#include "protocol/FrameNumber.h"
#include "protocol/StreamID.h"
#include "transport/IncomingVideoFrame.h"
#include "transport/VideoFECHeader.h"
#include "transport/VideoFragmentHeader.h"
#include "transport/VideoFrameInfo.h"
#include "transport/VideoNACKFrame.h"
#include "transport/VideoReceiverEvent.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace druvel::transport {

// The receiving state of one video stream: its frames in progress and its delivery position. Frames
// are handed upward strictly in frame-number order (wrap-around order), skipping forward to a newer
// complete keyframe when there is one; a frame that cannot complete in time is reported lost.
//
// Times derived for a frame f, with r the smoothed round-trip time:
//   wait       = max(2 r, frameInterval)
//   loss time  = f.lastTime + wait + 5 ms
//   NACK delay = 1 ms when r < 4004 µs, else r / 4 up to 4 ms
//   NACK time  = f.finishedObservedAt + NACK delay
// NACKs are considered only while r < frameInterval / 3: otherwise a repair could not arrive in time.
struct VideoStreamReceiver {
    // Map order by raw value; the wrap-around order is applied where it matters.
    struct FrameNumberKeyOrder {
        bool operator()(protocol::FrameNumber a, protocol::FrameNumber b) const { return a.rawValue < b.rawValue; }
    };

    // Counts of one operation, added to the receiver's counters by the caller.
    struct Tally {
        std::uint32_t fecRecoveries = 0;
        std::uint32_t nackRecoveries = 0;
        std::uint32_t framesLost = 0;
        std::uint32_t framesDelivered = 0;
        std::uint32_t nacksSent = 0;
    };

    static constexpr std::uint64_t initialFrameInterval = 16'667;
    static constexpr std::uint64_t minFrameInterval = 4'000;
    static constexpr std::uint64_t maxFrameInterval = 100'000;
    static constexpr std::uint64_t lossMargin = 5'000;
    // Frames further than this behind the newest are dropped or pruned.
    static constexpr std::int64_t frameWindow = 128;
    static constexpr std::size_t maxNACKIndices = 512;
    static constexpr int maxDrainSteps = 4096;
    static constexpr std::int64_t maxLostEventsPerGap = 64;

    std::map<protocol::FrameNumber, IncomingVideoFrame, FrameNumberKeyOrder> frames;
    std::optional<protocol::FrameNumber> nextToDeliver;
    std::optional<protocol::FrameNumber> newestSeen; // newest frame of any accepted fragment or parity
    std::optional<std::uint64_t> lastDeliveredCaptureTime;
    std::optional<protocol::FrameNumber> lastDeliveredFrame;
    std::uint64_t frameInterval = initialFrameInterval; // smoothed time between frames, µs
    std::int64_t pendingCompleteCount = 0; // assembled frames not yet taken by a drain
    std::int64_t bufferedBytes = 0; // sum of the entries' bufferedBytes

    void receiveFragment(const VideoFragmentHeader& header, ByteView payload, std::uint64_t now, Tally& tally);
    void receiveFEC(const VideoFECHeader& header, ByteView payload, std::uint64_t now, Tally& tally);

    // Marks the end of older frames' transmissions and moves the newest frame on; prunes frames 128 or
    // more behind it while more than 128 are held.
    void noteFrameSeen(protocol::FrameNumber frameNumber, std::uint64_t now);

    void collectNACKs(protocol::StreamID stream, std::uint64_t now, std::uint64_t rtt,
                      std::vector<VideoNACKFrame>& nacks, Tally& tally);
    std::optional<std::uint64_t> nextDeadline(std::uint64_t rtt) const;
    void drainEvents(protocol::StreamID stream, std::uint64_t now, std::uint64_t rtt, const VideoFrameInspector& inspect,
                     std::vector<VideoReceiverEvent>& events, Tally& tally);

    // Removes a frame to keep the receiver within its byte budget.
    void evict(protocol::FrameNumber frameNumber);

    std::uint64_t waitTime(std::uint64_t rtt) const;
    std::uint64_t lossTime(const IncomingVideoFrame& frame, std::uint64_t rtt) const;
    static std::uint64_t nackDelay(std::uint64_t rtt);
    std::uint64_t nackTime(const IncomingVideoFrame& frame, std::uint64_t rtt) const;
    bool considersNACKs(std::uint64_t rtt) const { return rtt < frameInterval / 3; }

    bool operator==(const VideoStreamReceiver&) const = default;

private:
    using FrameMap = std::map<protocol::FrameNumber, IncomingVideoFrame, FrameNumberKeyOrder>;

    // The frame is neither delivered, skipped or lost already, nor too far behind the newest.
    bool accepts(protocol::FrameNumber frameNumber) const;
    IncomingVideoFrame& entryFor(protocol::FrameNumber frameNumber, std::uint64_t now);
    void completeIfPossible(IncomingVideoFrame& frame);
    // Removing a frame: its share of the pending count and of the buffered bytes goes with it.
    void forget(const IncomingVideoFrame& frame);
    FrameMap::iterator erase(FrameMap::iterator it);
    IncomingVideoFrame take(FrameMap::iterator it);
    protocol::FrameNumber oldestFrame() const;
    void deliverAssembled(IncomingVideoFrame frame, protocol::StreamID stream, std::vector<VideoReceiverEvent>& events,
                          Tally& tally);
    void updateFrameInterval(protocol::FrameNumber frameNumber, std::uint64_t captureTime);
    void markPassedLossDeadlines(std::uint64_t now, std::uint64_t rtt, const IncomingVideoFrame* blocker);
};

} // namespace druvel::transport
