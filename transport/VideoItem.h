#pragma once

#include "platform/Bytes.h"
#include "transport/VideoFECHeader.h"
#include "transport/VideoFragmentHeader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>

namespace druvel::transport {

// One slice of a serialised video frame. The payload is a view into the frame's one serialised byte
// string, which the item keeps alive; it is never copied.
struct VideoFragmentItem {
    // Bytes of frame before the payload: type 1, stream 1, frame number 4, index 2, count 2, length 2.
    static constexpr std::int64_t frameOverhead = 12;

    VideoFragmentHeader header; // `length` is the slice's length
    std::shared_ptr<const Bytes> frame;
    std::size_t offset = 0; // where the slice starts in the serialised frame

    ByteView payload() const {
        return frame ? ByteView(*frame).subspan(offset, header.length) : ByteView{};
    }

    // Equal when the headers and the payload bytes are equal, wherever the bytes are held.
    bool operator==(const VideoFragmentItem& other) const;
};

// The XOR parity of one group of consecutive fragments.
struct VideoFECItem {
    // Bytes of frame before the payload: type 1, stream 1, frame number 4, count 2, first 2, group
    // size 1, length XOR 2, length 2.
    static constexpr std::int64_t frameOverhead = 15;

    VideoFECHeader header; // `length` is the payload's length, the longest fragment of the group
    Bytes payload;

    bool operator==(const VideoFECItem&) const = default;
};

// One unit of the video send queue.
using VideoItem = std::variant<VideoFragmentItem, VideoFECItem>;

// Bytes the item takes in a packet: its frame header and its payload.
std::int64_t wireSize(const VideoItem& item);

// Appends the item as a video fragment or video parity frame.
void appendVideoItem(const VideoItem& item, Bytes& buffer);

} // namespace druvel::transport
