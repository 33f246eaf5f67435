#include "protocol/BinaryVideoFrameMetadataCodec.h"

#include "protocol/WireError.h"
#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

#include <algorithm>

namespace druvel::protocol {

namespace {

constexpr std::int64_t prefixLength = 2;
constexpr std::int64_t maxBodyLength = 65535;

// Room for the fixed fields, the array's length prefixes and the parameter sets, so that a frame's
// metadata is written without growing the buffer. The writer clamps it to its limit.
std::int64_t initialCapacity(const VideoFrameMetadata& metadata) {
    std::int64_t setBytes = 0;
    for (const auto& set : metadata.parameterSets) {
        setBytes = std::min<std::int64_t>(setBytes + static_cast<std::int64_t>(std::min<std::size_t>(set.size(), maxBodyLength)),
                                          maxBodyLength);
    }
    const auto sets = static_cast<std::int64_t>(std::min<std::size_t>(metadata.parameterSets.size(), 1u << 20));
    return 96 + 16 * sets + setBytes;
}

} // namespace

Bytes BinaryVideoFrameMetadataCodec::encode(const VideoFrameMetadata& metadata) const {
    WireWriter writer(initialCapacity(metadata), encodingLimit, "VideoFrameMetadata");
    writer.writeU16(0); // the body length, patched below
    metadata.encode(writer);
    writer.patchU16(static_cast<std::uint16_t>(writer.count() - prefixLength), 0);
    return writer.finish();
}

DecodedVideoFrameMetadata BinaryVideoFrameMetadataCodec::decode(ByteView bytes) const {
    if (bytes.size() < static_cast<std::size_t>(prefixLength)) {
        throw WireError::truncated(prefixLength, static_cast<std::int64_t>(bytes.size()));
    }
    const std::size_t bodyLength = static_cast<std::size_t>(bytes[0]) | (static_cast<std::size_t>(bytes[1]) << 8);
    const std::size_t following = bytes.size() - prefixLength;
    if (following < bodyLength) {
        throw WireError::truncated(static_cast<std::int64_t>(bodyLength), static_cast<std::int64_t>(following));
    }
    // The reader sees the body alone: a field that runs past it is truncated within the body, and the
    // payload behind it is never read.
    WireReader reader(bytes.subspan(prefixLength, bodyLength));
    DecodedVideoFrameMetadata result;
    result.metadata = VideoFrameMetadata::decode(reader);
    result.consumed = bodyLength + prefixLength;
    return result;
}

} // namespace druvel::protocol
