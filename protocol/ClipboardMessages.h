#pragma once

#include "platform/Bytes.h"
#include "protocol/ClipboardContentType.h"
#include "protocol/MessageHash.h"

#include <cstdint>
#include <vector>

namespace druvel::protocol {

class WireWriter;
class WireReader;

// The clipboard exchange, in either direction: an offer, a request for one representation of it, and
// the chunks that carry that representation.

// The sender's clipboard changed (type 0x0401).
struct ClipboardOffer {
    // Names the offer in requests and chunks.
    std::uint32_t offerID = 0;
    // The representations on offer, and their sizes in bytes in the same order. The two lists are
    // independent on the wire: their lengths are not compared here.
    std::vector<ClipboardContentType> types;
    std::vector<std::uint32_t> sizes;
    // The receiver should paste as soon as the content has arrived. Older peers leave it off the end
    // of the message; it then reads as false.
    bool pasteOnReceipt = false;

    void encode(WireWriter& writer) const;
    static ClipboardOffer decode(WireReader& reader);

    bool operator==(const ClipboardOffer&) const = default;
};

// Asks for one representation of an offer (type 0x0402). 5 payload bytes.
struct ClipboardRequest {
    std::uint32_t offerID = 0;
    ClipboardContentType type = ClipboardContentType::plainText;

    void encode(WireWriter& writer) const;
    static ClipboardRequest decode(WireReader& reader);

    bool operator==(const ClipboardRequest&) const = default;
};

// One piece of a requested representation (type 0x0403): 10 payload bytes plus the data.
struct ClipboardChunk {
    std::uint32_t offerID = 0;
    ClipboardContentType type = ClipboardContentType::plainText;
    // The chunk's number within the representation.
    std::uint32_t index = 0;
    bool isLast = false;
    Bytes data;

    void encode(WireWriter& writer) const;
    static ClipboardChunk decode(WireReader& reader);

    bool operator==(const ClipboardChunk&) const = default;
};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::ClipboardOffer> {
    std::size_t operator()(const druvel::protocol::ClipboardOffer& m) const noexcept {
        return druvel::protocol::FieldHasher{}.add(m.offerID).add(m.types).add(m.sizes).add(m.pasteOnReceipt).value();
    }
};

template <>
struct std::hash<druvel::protocol::ClipboardRequest> {
    std::size_t operator()(const druvel::protocol::ClipboardRequest& m) const noexcept {
        return druvel::protocol::FieldHasher{}.add(m.offerID).add(m.type).value();
    }
};

template <>
struct std::hash<druvel::protocol::ClipboardChunk> {
    std::size_t operator()(const druvel::protocol::ClipboardChunk& m) const noexcept {
        return druvel::protocol::FieldHasher{}
            .add(m.offerID)
            .add(m.type)
            .add(m.index)
            .add(m.isLast)
            .add(m.data)
            .value();
    }
};
