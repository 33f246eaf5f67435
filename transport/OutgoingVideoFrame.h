#pragma once

#include "platform/Bytes.h"
#include "protocol/FrameNumber.h"
#include "protocol/StreamID.h"
#include "transport/VideoItem.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace druvel::transport {

// One video frame in the sender: queued while its items go out, then kept in the history (items
// dropped, serialised bytes kept) so that fragments can be sent again on request.
struct OutgoingVideoFrame {
    protocol::StreamID streamID;
    protocol::FrameNumber frameNumber;
    bool isKeyframe = false;
    std::uint64_t enqueueTime = 0; // transport clock, µs
    std::shared_ptr<const Bytes> serialized; // shared with the fragment items
    std::int64_t fragmentSize = 0; // bytes per fragment; the last may be shorter
    std::int64_t fragmentCount = 0;
    std::vector<VideoItem> items; // in send order
    std::int64_t nextItem = 0; // index of the next item to send
    // Repairs queued so far for each fragment (sized on the first request). Each fragment is repaired
    // at most twice, however often the receiver asks.
    std::vector<std::uint8_t> repairsQueued;

    // The fragment item of the given index (below fragmentCount), cut as when the frame was queued.
    VideoFragmentItem makeFragment(std::uint16_t index) const;

    std::int64_t serializedSize() const { return serialized ? static_cast<std::int64_t>(serialized->size()) : 0; }

    bool operator==(const OutgoingVideoFrame& other) const;
};

} // namespace druvel::transport
