#include "transport/VideoReceiver.h"

namespace druvel::transport {

void VideoReceiver::add(const VideoStreamReceiver::Tally& tally) {
    fecRecoveries += tally.fecRecoveries;
    nackRecoveries += tally.nackRecoveries;
    framesLost += tally.framesLost;
    framesDelivered += tally.framesDelivered;
    nacksSent += tally.nacksSent;
}

void VideoReceiver::receiveFragment(const VideoFragmentHeader& header, ByteView payload, std::uint64_t now) {
    receivedFragments += 1;
    VideoStreamReceiver::Tally tally;
    stream(header.streamID).receiveFragment(header, payload, now, tally);
    add(tally);
    enforceBudget();
}

void VideoReceiver::receiveFEC(const VideoFECHeader& header, ByteView payload, std::uint64_t now) {
    VideoStreamReceiver::Tally tally;
    stream(header.streamID).receiveFEC(header, payload, now, tally);
    add(tally);
    enforceBudget();
}

bool VideoReceiver::hasCompleteFrames() const {
    for (const auto& [id, receiver] : streams) {
        if (receiver.pendingCompleteCount > 0) {
            return true;
        }
    }
    return false;
}

std::vector<VideoNACKFrame> VideoReceiver::collectNACKs(std::uint64_t now, std::uint64_t rtt) {
    std::vector<VideoNACKFrame> nacks;
    VideoStreamReceiver::Tally tally;
    for (auto& [id, receiver] : streams) {
        receiver.collectNACKs(id, now, rtt, nacks, tally);
    }
    add(tally);
    return nacks;
}

std::optional<std::uint64_t> VideoReceiver::nextDeadline(std::uint64_t rtt) const {
    std::optional<std::uint64_t> earliest;
    for (const auto& [id, receiver] : streams) {
        if (const auto deadline = receiver.nextDeadline(rtt); deadline && (!earliest || *deadline < *earliest)) {
            earliest = deadline;
        }
    }
    return earliest;
}

std::vector<VideoReceiverEvent> VideoReceiver::drainEvents(std::uint64_t now, std::uint64_t rtt) {
    std::vector<VideoReceiverEvent> events;
    VideoStreamReceiver::Tally tally;
    for (auto& [id, receiver] : streams) {
        receiver.drainEvents(id, now, rtt, inspect, events, tally);
    }
    add(tally);
    return events;
}

std::int64_t VideoReceiver::bufferedBytes() const {
    std::int64_t total = 0;
    for (const auto& [id, receiver] : streams) {
        total += receiver.bufferedBytes;
    }
    return total;
}

void VideoReceiver::enforceBudget() {
    std::int64_t total = bufferedBytes();
    while (total > byteBudget) {
        // The oldest incomplete frame across all streams, by the time its first item arrived; complete
        // frames only when no incomplete one is left.
        VideoStreamReceiver* victimStream = nullptr;
        const IncomingVideoFrame* victim = nullptr;
        for (auto& [id, receiver] : streams) {
            for (const auto& [number, frame] : receiver.frames) {
                const bool better = !victim ||
                                    (victim->assembled.has_value() && !frame.assembled.has_value()) ||
                                    (victim->assembled.has_value() == frame.assembled.has_value() &&
                                     frame.firstTime < victim->firstTime);
                if (better) {
                    victim = &frame;
                    victimStream = &receiver;
                }
            }
        }
        if (!victim) {
            return;
        }
        const std::int64_t before = victimStream->bufferedBytes;
        victimStream->evict(victim->frameNumber);
        total -= before - victimStream->bufferedBytes;
        framesEvicted += 1;
    }
}

} // namespace druvel::transport
