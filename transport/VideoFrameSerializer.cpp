#include "transport/VideoFrameSerializer.h"

#include "transport/TransportWireError.h"

#include <utility>

namespace druvel::transport {

Bytes VideoFrameSerializer::serialize(const protocol::EncodedVideoFrame& frame,
                                      const protocol::VideoFrameMetadataCoding& codec) {
    Bytes metadata = codec.encode(frame.metadata);
    if (metadata.size() > maxMetadataSize) {
        throw Failure::metadataTooLarge();
    }
    // Grow the metadata buffer once to hold the payload as well.
    metadata.reserve(metadata.size() + frame.payload.size());
    metadata.insert(metadata.end(), frame.payload.begin(), frame.payload.end());
    return metadata;
}

protocol::EncodedVideoFrame VideoFrameSerializer::parse(ByteView bytes, const protocol::VideoFrameMetadataCoding& codec) {
    protocol::DecodedVideoFrameMetadata decoded = codec.decode(bytes);
    if (decoded.consumed > bytes.size()) {
        throw TransportWireError::truncated();
    }
    protocol::EncodedVideoFrame frame;
    frame.metadata = std::move(decoded.metadata);
    const ByteView payload = bytes.subspan(decoded.consumed);
    frame.payload.assign(payload.begin(), payload.end());
    return frame;
}

} // namespace druvel::transport
