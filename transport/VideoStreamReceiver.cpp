#include "transport/VideoStreamReceiver.h"

#include "platform/Saturating.h"

#include <algorithm>
#include <utility>

namespace druvel::transport {

using platform::saturatingAdd;
using platform::saturatingMul;
using protocol::FrameNumber;

namespace {

// How far `frame` is behind `newest` (negative when it reads as newer).
std::int64_t behind(FrameNumber newest, FrameNumber frame) { return newest.distance(frame); }

} // namespace

std::uint64_t VideoStreamReceiver::waitTime(std::uint64_t rtt) const {
    return std::max(saturatingMul<std::uint64_t>(rtt, 2), frameInterval);
}

std::uint64_t VideoStreamReceiver::lossTime(const IncomingVideoFrame& frame, std::uint64_t rtt) const {
    return saturatingAdd(saturatingAdd(frame.lastTime, waitTime(rtt)), lossMargin);
}

std::uint64_t VideoStreamReceiver::nackDelay(std::uint64_t rtt) {
    if (rtt < 4'004) {
        return 1'000;
    }
    return std::min<std::uint64_t>(rtt / 4, 4'000);
}

std::uint64_t VideoStreamReceiver::nackTime(const IncomingVideoFrame& frame, std::uint64_t rtt) const {
    return saturatingAdd(frame.finishedObservedAt.value_or(0), nackDelay(rtt));
}

bool VideoStreamReceiver::accepts(FrameNumber frameNumber) const {
    if (nextToDeliver && frameNumber.isOlder(*nextToDeliver)) {
        return false;
    }
    return !(newestSeen && behind(*newestSeen, frameNumber) > frameWindow - 1);
}

IncomingVideoFrame& VideoStreamReceiver::entryFor(FrameNumber frameNumber, std::uint64_t now) {
    auto [it, inserted] = frames.try_emplace(frameNumber, frameNumber, now);
    if (inserted) {
        bufferedBytes += it->second.bufferedBytes;
    }
    return it->second;
}

void VideoStreamReceiver::forget(const IncomingVideoFrame& frame) {
    if (frame.assembled) {
        pendingCompleteCount -= 1;
    }
    bufferedBytes -= frame.bufferedBytes;
}

VideoStreamReceiver::FrameMap::iterator VideoStreamReceiver::erase(FrameMap::iterator it) {
    forget(it->second);
    return frames.erase(it);
}

IncomingVideoFrame VideoStreamReceiver::take(FrameMap::iterator it) {
    auto node = frames.extract(it);
    forget(node.mapped());
    return std::move(node.mapped());
}

void VideoStreamReceiver::completeIfPossible(IncomingVideoFrame& frame) {
    const std::int64_t before = frame.bufferedBytes;
    if (frame.assembleIfComplete()) {
        pendingCompleteCount += 1;
        bufferedBytes += frame.bufferedBytes - before;
    }
}

void VideoStreamReceiver::noteFrameSeen(FrameNumber frameNumber, std::uint64_t now) {
    if (newestSeen && !frameNumber.isNewer(*newestSeen)) {
        return;
    }
    for (auto& [number, frame] : frames) {
        if (number.isOlder(frameNumber) && !frame.finishedObservedAt) {
            frame.finishedObservedAt = now;
        }
    }
    newestSeen = frameNumber;
    if (frames.size() > static_cast<std::size_t>(frameWindow)) {
        // Also drop frames that read as newer than the newest: only a jump of nearly half the
        // number space leaves such entries, and nothing would ever prune them otherwise.
        for (auto it = frames.begin(); it != frames.end();) {
            const std::int64_t distance = behind(frameNumber, it->first);
            it = distance >= frameWindow || distance < 0 ? erase(it) : std::next(it);
        }
    }
}

void VideoStreamReceiver::receiveFragment(const VideoFragmentHeader& header, ByteView payload, std::uint64_t now,
                                          Tally& tally) {
    if (!accepts(header.frameNumber)) {
        return;
    }
    noteFrameSeen(header.frameNumber, now);
    IncomingVideoFrame& frame = entryFor(header.frameNumber, now);
    if (frame.assembled) {
        return;
    }
    if (!frame.fragmentCount) {
        frame.fragmentCount = header.fragmentCount;
    }
    const std::int64_t count = *frame.fragmentCount;
    if (header.fragmentCount == count && header.fragmentIndex < count && !frame.fragments.contains(header.fragmentIndex)) {
        const std::int64_t before = frame.bufferedBytes;
        frame.storeFragment(header.fragmentIndex, payload);
        frame.lastTime = now;
        frame.lossDeadlineReported = false;
        if (frame.nackRequested) {
            tally.nackRecoveries += 1;
            frame.recovered += 1;
        }
        if (header.fragmentIndex == count - 1 && !frame.finishedObservedAt) {
            frame.finishedObservedAt = now;
        }
        tally.fecRecoveries += static_cast<std::uint32_t>(frame.recoverWithParity(header.fragmentIndex, header.fragmentIndex));
        bufferedBytes += frame.bufferedBytes - before;
    }
    completeIfPossible(frame);
}

void VideoStreamReceiver::receiveFEC(const VideoFECHeader& header, ByteView payload, std::uint64_t now, Tally& tally) {
    if (!accepts(header.frameNumber)) {
        return;
    }
    noteFrameSeen(header.frameNumber, now);
    IncomingVideoFrame& frame = entryFor(header.frameNumber, now);
    if (frame.assembled) {
        return;
    }
    if (!frame.fragmentCount) {
        frame.fragmentCount = header.fragmentCount;
    }
    const std::int64_t count = *frame.fragmentCount;
    if (header.fragmentCount == count) {
        const std::int64_t before = frame.bufferedBytes;
        frame.storeParity(header, payload);
        frame.lastTime = now;
        frame.lossDeadlineReported = false;
        const std::int64_t first = header.firstFragment;
        if (first + header.groupSize >= count && !frame.finishedObservedAt) {
            frame.finishedObservedAt = now;
        }
        tally.fecRecoveries += static_cast<std::uint32_t>(
            frame.recoverWithParity(first, first + std::max<std::int64_t>(header.groupSize, 1) - 1));
        bufferedBytes += frame.bufferedBytes - before;
    }
    completeIfPossible(frame);
}

void VideoStreamReceiver::collectNACKs(protocol::StreamID stream, std::uint64_t now, std::uint64_t rtt,
                                       std::vector<VideoNACKFrame>& nacks, Tally& tally) {
    if (!considersNACKs(rtt)) {
        return;
    }
    for (auto& [number, frame] : frames) {
        if (frame.assembled || frame.nackSent || !frame.finishedObservedAt || now < nackTime(frame, rtt)) {
            continue;
        }
        frame.nackSent = true; // decided once, whatever follows
        if (saturatingAdd(now, rtt) >= lossTime(frame, rtt)) {
            continue; // a repair could not arrive before the frame is given up
        }
        std::vector<std::uint16_t> missing = frame.missingFragments();
        if (missing.empty()) {
            continue;
        }
        if (missing.size() > maxNACKIndices) {
            missing.resize(maxNACKIndices);
        }
        frame.nackRequested = true;
        tally.nacksSent += 1;
        nacks.push_back(VideoNACKFrame{stream, number, std::move(missing)});
    }
}

std::optional<std::uint64_t> VideoStreamReceiver::nextDeadline(std::uint64_t rtt) const {
    std::optional<std::uint64_t> earliest;
    const auto consider = [&](std::uint64_t time) { earliest = earliest ? std::min(*earliest, time) : time; };
    const bool nacks = considersNACKs(rtt);
    for (const auto& [number, frame] : frames) {
        if (frame.assembled) {
            continue;
        }
        if (!frame.lossDeadlineReported) {
            consider(lossTime(frame, rtt));
        }
        if (nacks && !frame.nackSent && frame.finishedObservedAt) {
            consider(nackTime(frame, rtt));
        }
    }
    return earliest;
}

FrameNumber VideoStreamReceiver::oldestFrame() const {
    const FrameNumber newest = newestSeen.value_or(frames.begin()->first);
    FrameNumber oldest = frames.begin()->first;
    for (const auto& [number, frame] : frames) {
        if (behind(newest, number) > behind(newest, oldest)) {
            oldest = number;
        }
    }
    return oldest;
}

void VideoStreamReceiver::updateFrameInterval(FrameNumber frameNumber, std::uint64_t captureTime) {
    if (!lastDeliveredCaptureTime || !lastDeliveredFrame || captureTime <= *lastDeliveredCaptureTime) {
        return;
    }
    std::int64_t gap = frameNumber.distance(*lastDeliveredFrame);
    if (gap < 2) {
        gap = 1;
    }
    const std::uint64_t sample = std::clamp<std::uint64_t>((captureTime - *lastDeliveredCaptureTime) / static_cast<std::uint64_t>(gap),
                                                           minFrameInterval, maxFrameInterval);
    frameInterval = (7 * frameInterval + sample) / 8;
}

void VideoStreamReceiver::deliverAssembled(IncomingVideoFrame frame, protocol::StreamID stream,
                                           std::vector<VideoReceiverEvent>& events, Tally& tally) {
    if (!frame.info) {
        events.push_back(VideoReceiverEvent{stream, VideoReceiverEvent::Lost{frame.frameNumber}});
        tally.framesLost += 1;
        return;
    }
    updateFrameInterval(frame.frameNumber, frame.info->captureTime);
    lastDeliveredCaptureTime = frame.info->captureTime;
    lastDeliveredFrame = frame.frameNumber;
    FrameReceiveTiming timing;
    timing.firstFragmentTime = protocol::ClientTimestamp{frame.firstTime};
    timing.lastFragmentTime = protocol::ClientTimestamp{frame.lastTime};
    timing.recoveredFragments = static_cast<std::uint16_t>(std::clamp<std::int64_t>(frame.recovered, 0, 65535));
    events.push_back(VideoReceiverEvent{stream, VideoReceiverEvent::Frame{std::move(*frame.assembled), timing}});
    tally.framesDelivered += 1;
}

void VideoStreamReceiver::drainEvents(protocol::StreamID stream, std::uint64_t now, std::uint64_t rtt,
                                      const VideoFrameInspector& inspect, std::vector<VideoReceiverEvent>& events,
                                      Tally& tally) {
    const auto inspectFrame = [&](IncomingVideoFrame& frame) {
        frame.info = inspect ? inspect(*frame.assembled) : std::nullopt;
        frame.inspected = true;
    };
    if (pendingCompleteCount > 0) {
        for (auto& [number, frame] : frames) {
            if (frame.assembled && !frame.inspected) {
                inspectFrame(frame);
            }
        }
    }

    // Starting point.
    FrameNumber o;
    if (!nextToDeliver) {
        if (pendingCompleteCount < 1 || frames.empty()) {
            // Nothing can be delivered before a first frame completes; what has timed out meanwhile
            // is dealt with then.
            markPassedLossDeadlines(now, rtt, nullptr);
            return;
        }
        o = oldestFrame();
        nextToDeliver = o;
    } else {
        o = *nextToDeliver;
    }

    // Skip forward to the newest complete keyframe, silently dropping everything before it.
    if (pendingCompleteCount >= 1) {
        std::optional<FrameNumber> keyframe;
        for (const auto& [number, frame] : frames) {
            if (frame.assembled && frame.info && frame.info->isKeyframe && number.isNewer(o) &&
                (!keyframe || number.isNewer(*keyframe))) {
                keyframe = number;
            }
        }
        if (keyframe) {
            for (auto it = frames.begin(); it != frames.end();) {
                it = it->first.isOlder(*keyframe) ? erase(it) : std::next(it);
            }
            o = *keyframe;
            nextToDeliver = o;
        }
    }

    const IncomingVideoFrame* blocker = nullptr;
    bool stopped = false; // before the step limit
    for (int step = 0; step < maxDrainSteps; ++step) {
        if (auto it = frames.find(o); it != frames.end()) {
            IncomingVideoFrame& frame = it->second;
            if (frame.assembled) {
                if (!frame.inspected) {
                    inspectFrame(frame);
                }
                IncomingVideoFrame taken = take(it);
                nextToDeliver = o.next();
                deliverAssembled(std::move(taken), stream, events, tally);
                o = o.next();
                continue;
            }
            if (now < lossTime(frame, rtt)) {
                blocker = &frame;
                stopped = true;
                break;
            }
            events.push_back(VideoReceiverEvent{stream, VideoReceiverEvent::Lost{o}});
            tally.framesLost += 1;
            erase(it);
            nextToDeliver = o.next();
            o = o.next();
            continue;
        }
        // The frame never arrived: once the frame after the gap that started first has waited its
        // loss time, report the gap lost (at most 64 events) and move on.
        const IncomingVideoFrame* oldestNewer = nullptr;
        const IncomingVideoFrame* reference = nullptr;
        for (const auto& [number, frame] : frames) {
            if (!number.isNewer(o)) {
                continue;
            }
            if (!oldestNewer || number.distance(o) < oldestNewer->frameNumber.distance(o)) {
                oldestNewer = &frame;
            }
            if (!reference || frame.firstTime < reference->firstTime) {
                reference = &frame;
            }
        }
        if (!oldestNewer) {
            stopped = true;
            break;
        }
        if (now < lossTime(*reference, rtt)) {
            blocker = reference;
            stopped = true;
            break;
        }
        const FrameNumber n = oldestNewer->frameNumber;
        const std::int64_t gap = n.distance(o);
        for (std::int64_t i = 0; i < std::min(gap, maxLostEventsPerGap); ++i) {
            events.push_back(VideoReceiverEvent{stream, VideoReceiverEvent::Lost{o.advanced(static_cast<std::uint32_t>(i))}});
            tally.framesLost += 1;
        }
        nextToDeliver = n;
        o = n;
    }
    if (stopped) {
        markPassedLossDeadlines(now, rtt, blocker);
    }
}

void VideoStreamReceiver::markPassedLossDeadlines(std::uint64_t now, std::uint64_t rtt, const IncomingVideoFrame* blocker) {
    // Frames whose loss time has passed but which this drain could not act on (they wait behind the
    // blocking frame, or no frame has completed yet) stop counting as deadlines. The blocking frame's
    // own deadline is the one that matters and always counts.
    for (auto& [number, frame] : frames) {
        if (frame.assembled) {
            continue;
        }
        if (&frame == blocker) {
            frame.lossDeadlineReported = false;
        } else if (now >= lossTime(frame, rtt)) {
            frame.lossDeadlineReported = true;
        }
    }
}

void VideoStreamReceiver::evict(FrameNumber frameNumber) {
    if (auto it = frames.find(frameNumber); it != frames.end()) {
        erase(it);
        // The frame may have been what a drain was waiting for: let every passed deadline count again
        // so that the next drain looks at the stream.
        for (auto& [number, frame] : frames) {
            frame.lossDeadlineReported = false;
        }
    }
}

} // namespace druvel::transport
