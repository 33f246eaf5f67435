#include "transport/OutgoingVideoFrame.h"

#include <algorithm>

namespace druvel::transport {

VideoFragmentItem OutgoingVideoFrame::makeFragment(std::uint16_t index) const {
    const std::int64_t total = serializedSize();
    const std::int64_t start = std::min(total, static_cast<std::int64_t>(index) * fragmentSize);
    const std::int64_t end = std::min(total, start + fragmentSize);
    VideoFragmentItem item;
    item.header.streamID = streamID;
    item.header.frameNumber = frameNumber;
    item.header.fragmentIndex = index;
    item.header.fragmentCount = static_cast<std::uint16_t>(fragmentCount);
    item.header.length = static_cast<std::uint16_t>(end - start);
    item.frame = serialized;
    item.offset = static_cast<std::size_t>(start);
    return item;
}

bool OutgoingVideoFrame::operator==(const OutgoingVideoFrame& other) const {
    const bool sameBytes = serialized == other.serialized ||
                           (serialized && other.serialized && *serialized == *other.serialized);
    return streamID == other.streamID && frameNumber == other.frameNumber && isKeyframe == other.isKeyframe &&
           enqueueTime == other.enqueueTime && sameBytes && fragmentSize == other.fragmentSize &&
           fragmentCount == other.fragmentCount && items == other.items && nextItem == other.nextItem &&
           repairsQueued == other.repairsQueued;
}

} // namespace druvel::transport
