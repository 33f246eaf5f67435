#include "transport/VideoItem.h"

#include "transport/PacketCodec.h"

#include <algorithm>

namespace druvel::transport {

bool VideoFragmentItem::operator==(const VideoFragmentItem& other) const {
    const ByteView mine = payload();
    const ByteView theirs = other.payload();
    return header == other.header && std::equal(mine.begin(), mine.end(), theirs.begin(), theirs.end());
}

std::int64_t wireSize(const VideoItem& item) {
    if (const auto* fragment = std::get_if<VideoFragmentItem>(&item)) {
        return VideoFragmentItem::frameOverhead + static_cast<std::int64_t>(fragment->payload().size());
    }
    const auto& fec = std::get<VideoFECItem>(item);
    return VideoFECItem::frameOverhead + static_cast<std::int64_t>(fec.payload.size());
}

void appendVideoItem(const VideoItem& item, Bytes& buffer) {
    if (const auto* fragment = std::get_if<VideoFragmentItem>(&item)) {
        PacketCodec::encodeVideoFragment(fragment->header, fragment->payload(), buffer);
    } else {
        const auto& fec = std::get<VideoFECItem>(item);
        PacketCodec::encodeVideoFEC(fec.header, fec.payload, buffer);
    }
}

} // namespace druvel::transport
