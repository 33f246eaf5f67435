#include "transport/VideoSender.h"

#include "platform/Saturating.h"
#include "protocol/VideoFrameFlags.h"
#include "transport/VideoFrameSerializer.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace druvel::transport {

namespace {

// The parity item of fragments [first, first + count) of the frame: their XOR, each zero-padded to the
// longest, and the XOR of their lengths.
VideoFECItem makeParity(const OutgoingVideoFrame& frame, const std::vector<VideoItem>& items, std::size_t firstItem,
                        std::int64_t firstFragment, std::int64_t count) {
    VideoFECItem parity;
    parity.header.streamID = frame.streamID;
    parity.header.frameNumber = frame.frameNumber;
    parity.header.fragmentCount = static_cast<std::uint16_t>(frame.fragmentCount);
    parity.header.firstFragment = static_cast<std::uint16_t>(firstFragment);
    parity.header.groupSize = static_cast<std::uint8_t>(count);
    std::uint16_t lengthXOR = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const auto& fragment = std::get<VideoFragmentItem>(items[firstItem + static_cast<std::size_t>(i)]);
        const ByteView bytes = fragment.payload();
        if (bytes.size() > parity.payload.size()) {
            parity.payload.resize(bytes.size(), 0);
        }
        for (std::size_t b = 0; b < bytes.size(); ++b) {
            parity.payload[b] ^= bytes[b];
        }
        lengthXOR = static_cast<std::uint16_t>(lengthXOR ^ fragment.header.length);
    }
    parity.header.lengthXOR = lengthXOR;
    parity.header.length = static_cast<std::uint16_t>(parity.payload.size());
    return parity;
}

} // namespace

VideoSender::VideoSender(const TransportConfiguration& configuration)
    : fecRatio(configuration.initialFECRatio),
      smallFrameDuplicationThreshold(configuration.fecSmallFrameDuplication),
      historyDuration(configuration.videoHistoryDuration) {}

std::int64_t VideoSender::parityGroupSize() const {
    if (!(fecRatio > 0.001)) { // also NaN
        return 0;
    }
    const double g = std::round(1.0 / fecRatio); // halves away from zero
    if (g > 254.0) {
        return 255;
    }
    if (g < 3.0) {
        return 2;
    }
    return static_cast<std::int64_t>(g);
}

void VideoSender::enqueue(Bytes serialized, const protocol::VideoFrameMetadata& metadata, std::uint64_t now) {
    const bool isKeyframe = metadata.flags.contains(protocol::VideoFrameFlags::keyframe);
    if (isKeyframe) {
        // A keyframe makes every older frame of its stream useless to the receiver: drop them
        // unsent, even a head frame that is partly out. Other streams keep their order.
        const auto before = queue.size();
        std::erase_if(queue, [&](const OutgoingVideoFrame& frame) { return frame.streamID == metadata.streamID; });
        staleFramesDropped += static_cast<std::uint32_t>(before - queue.size());
    }

    // The payload limit is a field; keep it where a fragment length fits its uint16.
    const std::int64_t payloadLimit = std::clamp<std::int64_t>(maxFragmentPayload, 1, 65535);
    const auto total = static_cast<std::int64_t>(serialized.size());
    const std::int64_t needed = (total + payloadLimit - 1) / payloadLimit;
    if (needed > maxFragmentCount) {
        throw VideoFrameSerializer::Failure::tooManyFragments();
    }

    OutgoingVideoFrame frame;
    frame.streamID = metadata.streamID;
    frame.frameNumber = metadata.frameNumber;
    frame.isKeyframe = isKeyframe;
    frame.enqueueTime = now;
    frame.serialized = std::make_shared<const Bytes>(std::move(serialized));
    frame.fragmentCount = std::max<std::int64_t>(needed, 1);
    // Equal fragments, so that the last one is not a tiny packet.
    frame.fragmentSize = std::max<std::int64_t>((total + frame.fragmentCount - 1) / frame.fragmentCount, 1);

    const std::int64_t g = parityGroupSize();
    const std::int64_t groupSize = g == 0 ? 0 : (frame.fragmentCount <= smallFrameDuplicationThreshold ? 1 : g);
    const std::int64_t groups = groupSize == 0 ? 0 : (frame.fragmentCount + groupSize - 1) / groupSize;
    frame.items.reserve(static_cast<std::size_t>(frame.fragmentCount + groups));
    const std::int64_t run = groupSize == 0 ? frame.fragmentCount : groupSize;
    for (std::int64_t first = 0; first < frame.fragmentCount; first += run) {
        const std::int64_t count = std::min(run, frame.fragmentCount - first);
        const std::size_t firstItem = frame.items.size();
        for (std::int64_t index = first; index < first + count; ++index) {
            frame.items.emplace_back(frame.makeFragment(static_cast<std::uint16_t>(index)));
        }
        if (groupSize > 0) {
            frame.items.emplace_back(makeParity(frame, frame.items, firstItem, first, count));
        }
    }

    recentEnqueues.push_back(Enqueue{now, total});
    queue.push_back(std::move(frame));
}

std::optional<std::int64_t> VideoSender::nextItemSize() const {
    if (!repairs.empty()) {
        return wireSize(repairs.front());
    }
    if (!queue.empty()) {
        const OutgoingVideoFrame& head = queue.front();
        return wireSize(head.items[static_cast<std::size_t>(head.nextItem)]);
    }
    return std::nullopt;
}

std::optional<VideoItem> VideoSender::nextItem(std::int64_t room, std::uint64_t now) {
    if (!repairs.empty()) {
        if (wireSize(repairs.front()) > room) {
            return std::nullopt;
        }
        VideoItem item = std::move(repairs.front());
        repairs.pop_front();
        const auto& fragment = std::get<VideoFragmentItem>(item);
        pendingRepairs_.erase({fragment.frame.get(), fragment.header.fragmentIndex});
        repairFragmentsSent += 1;
        return item;
    }
    if (queue.empty()) {
        return std::nullopt;
    }
    OutgoingVideoFrame& head = queue.front();
    auto& slot = head.items[static_cast<std::size_t>(head.nextItem)];
    if (wireSize(slot) > room) {
        return std::nullopt;
    }
    VideoItem item = std::move(slot);
    head.nextItem += 1;
    if (head.nextItem >= static_cast<std::int64_t>(head.items.size())) {
        OutgoingVideoFrame sent = std::move(head);
        queue.pop_front();
        sent.items.clear();
        sent.items.shrink_to_fit();
        history.push_back(std::move(sent));
        pruneHistory(now);
    }
    return item;
}

void VideoSender::pruneHistory(std::uint64_t now) {
    const std::uint64_t cutoff = platform::saturatingSub(now, historyDuration);
    std::set<const Bytes*> gone;
    while (!history.empty() && (history.size() > historyFrameLimit || history.front().enqueueTime < cutoff)) {
        gone.insert(history.front().serialized.get());
        history.pop_front();
    }
    if (gone.empty() || repairs.empty()) {
        return;
    }
    // Repairs of frames the receiver can no longer use are not sent.
    std::erase_if(repairs, [&](const VideoItem& item) {
        const auto& fragment = std::get<VideoFragmentItem>(item);
        if (!gone.contains(fragment.frame.get())) {
            return false;
        }
        pendingRepairs_.erase({fragment.frame.get(), fragment.header.fragmentIndex});
        return true;
    });
}

void VideoSender::handleNACK(protocol::StreamID stream, protocol::FrameNumber frameNumber,
                             std::span<const std::uint16_t> missingFragments, std::uint64_t now) {
    pruneHistory(now);
    const auto matches = [&](const OutgoingVideoFrame& frame) {
        return frame.streamID == stream && frame.frameNumber == frameNumber;
    };
    if (auto it = std::find_if(history.rbegin(), history.rend(), matches); it != history.rend()) {
        queueRepairs(*it, missingFragments);
        return;
    }
    // A frame still being sent is served all the same.
    if (auto it = std::find_if(queue.begin(), queue.end(), matches); it != queue.end()) {
        queueRepairs(*it, missingFragments);
    }
}

void VideoSender::queueRepairs(OutgoingVideoFrame& frame, std::span<const std::uint16_t> indices) {
    const auto considered = indices.first(std::min(indices.size(), nackIndexLimit));
    for (const std::uint16_t index : considered) {
        if (index >= frame.fragmentCount) {
            continue;
        }
        if (repairs.size() >= maxQueuedRepairs) {
            return;
        }
        if (frame.repairsQueued.empty()) {
            frame.repairsQueued.assign(static_cast<std::size_t>(frame.fragmentCount), 0);
        }
        std::uint8_t& queued = frame.repairsQueued[index];
        if (queued >= maxRepairsPerFragment || pendingRepairs_.contains({frame.serialized.get(), index})) {
            continue;
        }
        queued += 1;
        pendingRepairs_.insert({frame.serialized.get(), index});
        repairs.emplace_back(frame.makeFragment(index));
    }
}

double VideoSender::recentEnqueueRate(std::uint64_t now, std::uint64_t window) {
    const std::uint64_t cutoff = platform::saturatingSub(now, window);
    while (!recentEnqueues.empty() && recentEnqueues.front().time < cutoff) {
        recentEnqueues.pop_front();
    }
    if (recentEnqueues.empty()) {
        return 0;
    }
    const std::uint64_t span = platform::saturatingSub(now, recentEnqueues.front().time);
    if (span < window / 2 || span == 0) {
        return 0;
    }
    double bytes = 0;
    for (const Enqueue& entry : recentEnqueues) {
        bytes += static_cast<double>(entry.bytes);
    }
    return bytes * 8.0 / (static_cast<double>(span) / 1'000'000.0);
}

std::int64_t VideoSender::queuedBytes() const {
    std::int64_t total = 0;
    for (const OutgoingVideoFrame& frame : queue) {
        total += frame.serializedSize();
    }
    return total;
}

} // namespace druvel::transport
