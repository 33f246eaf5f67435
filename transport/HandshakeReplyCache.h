#pragma once

#include "platform/Bytes.h"
#include "security/Crypto.h"
#include "transport/PacketCodec.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace druvel::transport {

// The host's answers to first handshake messages, so that a repeated first message is answered
// without another key agreement. An answer is found by the initiator's sender index and the message
// it answered, never by the index alone: the index travels in clear, and a stranger's first message
// under a phone's index, answered before the phone's own, must not silence the phone's. The message is
// the parsed envelope's `message`, the bytes a reader reads (envelope and Noise message); bytes a
// datagram carries after it are no part of it, so a copy with bytes appended is a repeat of the
// message it copies, as it is for the handshake itself, the memory of answered ephemeral keys and the
// admission's cheap checks. A first message whose message differs from every answer under its index is
// a new first message. Messages are known by a 64-bit keyed fingerprint (SipHash under a key drawn when
// the cache is made, so that nobody can aim a collision at an answer), and a match is then compared
// byte for byte.
//
// Refusals (the answers to IK initiators whose key is not paired) live in a part of their own: anyone
// can make them, so a full refusal part only drops its oldest refusal and never touches a handshake
// that was accepted. Each part drops its oldest entry to make room; nothing is ever refused for lack
// of room.
class HandshakeReplyCache {
public:
    struct Entry {
        std::vector<Bytes> datagrams; // the reply, then the refusal packet when there is one
        std::uint64_t created = 0;
        std::uint32_t localIndex = 0; // 0 for a refused handshake
        std::string endpoint; // whom it answered (DatagramPath::endpointDescription)
        Bytes request; // the message it answered, byte for byte (set by store)
    };

    HandshakeReplyCache(std::size_t maxReplies, std::size_t maxRefusals);

    // The answer to exactly this first message (its sender index and its message). Costs one lookup
    // when no answer is held under the index (the fingerprint is taken only when one is).
    const Entry* find(const PacketCodec::HandshakeView& firstMessage) const;
    // Stores the answer to `firstMessage`, replacing an answer to the same message; answers to other
    // messages under the same index stay. `created` never goes back.
    void store(const PacketCodec::HandshakeView& firstMessage, Entry entry);
    // Removes the accepted answer that made the handshake held under `localIndex`, if any.
    void forgetAccepted(std::uint32_t localIndex);
    // Removes the entries made `lifetime` or longer ago.
    void prune(std::uint64_t now, std::uint64_t lifetime);

    std::size_t size() const { return entries_.size(); }
    std::size_t refusalCount() const { return refusalOrder_.size(); }

private:
    // The sender index, then the fingerprint of the whole first message.
    using Key = std::pair<std::uint32_t, std::uint64_t>;
    struct Stored {
        Entry entry;
        std::uint64_t sequence = 0;
    };
    using Order = std::map<std::uint64_t, Key>; // sequence -> key, oldest first

    std::uint64_t fingerprint(ByteView request) const;
    Order& orderOf(const Entry& entry) { return entry.localIndex == 0 ? refusalOrder_ : replyOrder_; }
    void erase(std::map<Key, Stored>::iterator it);

    std::size_t maxReplies_;
    std::size_t maxRefusals_;
    std::array<std::uint8_t, security::crypto::shortHashKeyLength> fingerprintKey_{};
    std::map<Key, Stored> entries_;
    std::unordered_map<std::uint32_t, Key> accepted_; // local index -> its answer
    Order replyOrder_;
    Order refusalOrder_;
    std::uint64_t nextSequence_ = 0;
};

} // namespace druvel::transport
