#pragma once

#include "platform/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace druvel::transport {

// The host's answers to first handshake messages, keyed by the initiator's sender index, so that a
// repeated first message is answered without another key agreement. Refusals (the answers to IK
// initiators whose key is not paired) live in a part of their own: anyone can make them, so a full
// refusal part only drops its oldest refusal and never touches a handshake that was accepted. Each
// part drops its oldest entry to make room; nothing is ever refused for lack of room.
class HandshakeReplyCache {
public:
    struct Entry {
        std::vector<Bytes> datagrams; // the reply, then the refusal packet when there is one
        std::uint64_t created = 0;
        std::uint32_t localIndex = 0; // 0 for a refused handshake
        Bytes request; // the first message it answered, byte for byte
    };

    HandshakeReplyCache(std::size_t maxReplies, std::size_t maxRefusals);

    const Entry* find(std::uint32_t senderIndex) const;
    // Stores an entry under a sender index that holds none; `created` never goes back.
    void store(std::uint32_t senderIndex, Entry entry);
    // Removes the accepted answer under `senderIndex` when it belongs to `localIndex`.
    void forgetAccepted(std::uint32_t senderIndex, std::uint32_t localIndex);
    // Removes the entries made `lifetime` or longer ago.
    void prune(std::uint64_t now, std::uint64_t lifetime);

    std::size_t size() const { return entries_.size(); }
    std::size_t refusalCount() const { return refusalOrder_.size(); }

private:
    struct Stored {
        Entry entry;
        std::uint64_t sequence = 0;
    };
    using Order = std::map<std::uint64_t, std::uint32_t>; // sequence -> sender index, oldest first

    Order& orderOf(const Entry& entry) { return entry.localIndex == 0 ? refusalOrder_ : replyOrder_; }
    void erase(std::map<std::uint32_t, Stored>::iterator it);

    std::size_t maxReplies_;
    std::size_t maxRefusals_;
    std::map<std::uint32_t, Stored> entries_;
    Order replyOrder_;
    Order refusalOrder_;
    std::uint64_t nextSequence_ = 0;
};

} // namespace druvel::transport
