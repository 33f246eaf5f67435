#pragma once

#include "platform/Bytes.h"
#include "protocol/FrameNumber.h"
#include "protocol/StreamID.h"
#include "protocol/VideoFrameMetadata.h"
#include "transport/OutgoingVideoFrame.h"
#include "transport/TransportConfiguration.h"
#include "transport/VideoItem.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <span>
#include <utility>

namespace druvel::transport {

// The sending half of the video path. Each serialised frame is cut into equally sized fragments that
// fit one packet, protected by one XOR parity item per group of fragments, queued, and handed to the
// session's send loop one item at a time as packet room and pacing allow. Sent frames stay in a short
// history so that fragments the receiver reports missing can be sent again.
//
// A plain record owned by the session core and used only on the transport queue.
struct VideoSender {
    // 1200 bytes of packet frames - 48 for an acknowledgement - 15 of parity frame header: a parity
    // item over full fragments still fits a packet next to an acknowledgement.
    static constexpr std::int64_t defaultMaxFragmentPayload = 1137;
    static constexpr std::int64_t maxFragmentCount = 65535;
    // Frames kept for repair at most.
    static constexpr std::size_t historyFrameLimit = 120;
    // Indices of one NACK that are looked at; the rest of its list is ignored.
    static constexpr std::size_t nackIndexLimit = 1024;
    // A NACK costs its sender one small packet and could make this side resend hundreds of full
    // fragments, again and again. Repairs are therefore bounded: a fragment waits in `repairs` at most
    // once at a time and is repaired at most twice in all, and `repairs` holds at most this many items.
    static constexpr std::uint8_t maxRepairsPerFragment = 2;
    static constexpr std::size_t maxQueuedRepairs = 2048;

    struct Enqueue {
        std::uint64_t time = 0;
        std::int64_t bytes = 0; // serialised size
        bool operator==(const Enqueue&) const = default;
    };

    std::deque<OutgoingVideoFrame> queue; // oldest first; the head may be partly sent
    std::deque<VideoItem> repairs; // fragments to send again, in request order; sent before the queue
    std::deque<OutgoingVideoFrame> history; // fully sent frames, oldest first, without their items
    double fecRatio = 0.1;
    // Frames of at most this many fragments get one parity item per fragment (a second copy).
    std::int64_t smallFrameDuplicationThreshold = 2;
    std::int64_t maxFragmentPayload = defaultMaxFragmentPayload;
    std::uint64_t historyDuration = 500'000; // µs after enqueue a frame stays repairable
    std::uint32_t staleFramesDropped = 0; // queued frames dropped for a newer keyframe of their stream
    std::uint32_t repairFragmentsSent = 0; // wraps around
    std::deque<Enqueue> recentEnqueues;

    VideoSender() = default;
    // Parity ratio, duplication threshold and history duration from the configuration.
    explicit VideoSender(const TransportConfiguration& configuration);

    // Queues one serialised frame. A keyframe first drops the queued frames of its own stream (even a
    // partly sent head). Throws VideoFrameSerializer::Failure::tooManyFragments when the frame would
    // need more than 65,535 fragments; nothing is queued then.
    void enqueue(Bytes serialized, const protocol::VideoFrameMetadata& metadata, std::uint64_t now);

    // Wire size of the item nextItem would return: the first repair, else the head frame's next item.
    std::optional<std::int64_t> nextItemSize() const;

    // Takes that item when its wire size is at most `room`; otherwise nothing and no change. Queued
    // items wait while any repair does.
    std::optional<VideoItem> nextItem(std::int64_t room, std::uint64_t now);

    // Queues repairs of the listed fragments of a frame still in the history or the queue; a NACK for
    // any other frame is ignored.
    void handleNACK(protocol::StreamID stream, protocol::FrameNumber frameNumber,
                    std::span<const std::uint16_t> missingFragments, std::uint64_t now);

    // Fragments per parity group for the current ratio, 2 ... 255; 0 when parity is off.
    std::int64_t parityGroupSize() const;

    // Serialised bytes enqueued within the window, in bits per second over the span they cover; 0
    // when they cover less than half the window. Forgets entries older than the window.
    double recentEnqueueRate(std::uint64_t now, std::uint64_t window);

    // Serialised bytes of every queued frame, a partly sent head counted whole.
    std::int64_t queuedBytes() const;

    // Drops history frames beyond the newest 120 or enqueued more than historyDuration ago, together
    // with repairs of them still waiting.
    void pruneHistory(std::uint64_t now);

    // Repairs or queued frames are waiting.
    bool hasPendingItems() const { return !repairs.empty() || !queue.empty(); }

    bool operator==(const VideoSender&) const = default;

private:
    // Repairs waiting in `repairs`, by frame (its serialised bytes, which the repair keeps alive) and
    // fragment index.
    std::set<std::pair<const Bytes*, std::uint16_t>> pendingRepairs_;

    void queueRepairs(OutgoingVideoFrame& frame, std::span<const std::uint16_t> indices);
};

} // namespace druvel::transport
