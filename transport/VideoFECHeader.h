#pragma once

#include "protocol/FrameNumber.h"
#include "protocol/StreamID.h"

#include <cstdint>

namespace druvel::transport {

// The fields of a video parity frame before its payload. The payload is the byte-wise XOR of
// `groupSize` consecutive fragment payloads starting at `firstFragment`, each padded with zeros to the
// longest; `lengthXOR` is the XOR of their lengths, so that a rebuilt fragment knows its own length.
// On encoding, the length written is the payload's actual size, not `length`.
struct VideoFECHeader {
    protocol::StreamID streamID;
    protocol::FrameNumber frameNumber;
    // Fragments of the whole frame.
    std::uint16_t fragmentCount = 0;
    std::uint16_t firstFragment = 0;
    std::uint8_t groupSize = 0;
    std::uint16_t lengthXOR = 0;
    std::uint16_t length = 0;

    bool operator==(const VideoFECHeader&) const = default;
};

} // namespace druvel::transport
