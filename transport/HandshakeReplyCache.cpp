#include "transport/HandshakeReplyCache.h"

#include "platform/Saturating.h"

#include <algorithm>
#include <utility>

namespace druvel::transport {

HandshakeReplyCache::HandshakeReplyCache(std::size_t maxReplies, std::size_t maxRefusals)
    : maxReplies_(std::max<std::size_t>(maxReplies, 1)), maxRefusals_(std::max<std::size_t>(maxRefusals, 1)) {
    security::crypto::randomFill(fingerprintKey_);
}

std::uint64_t HandshakeReplyCache::fingerprint(ByteView request) const {
    return security::crypto::shortHash(fingerprintKey_, request);
}

const HandshakeReplyCache::Entry* HandshakeReplyCache::find(const PacketCodec::HandshakeView& firstMessage) const {
    const std::uint32_t senderIndex = firstMessage.senderIndex;
    const ByteView request = firstMessage.message;
    // Most first messages carry an index nothing is held under: they cost no fingerprint.
    const auto first = entries_.lower_bound(Key{senderIndex, 0});
    if (first == entries_.end() || first->first.first != senderIndex) {
        return nullptr;
    }
    const auto it = entries_.find(Key{senderIndex, fingerprint(request)});
    if (it == entries_.end() ||
        !std::equal(request.begin(), request.end(), it->second.entry.request.begin(), it->second.entry.request.end())) {
        return nullptr;
    }
    return &it->second.entry;
}

void HandshakeReplyCache::store(const PacketCodec::HandshakeView& firstMessage, Entry entry) {
    entry.request.assign(firstMessage.message.begin(), firstMessage.message.end());
    const Key key{firstMessage.senderIndex, fingerprint(entry.request)};
    if (const auto existing = entries_.find(key); existing != entries_.end()) {
        erase(existing);
    }
    Order& order = orderOf(entry);
    const std::size_t cap = entry.localIndex == 0 ? maxRefusals_ : maxReplies_;
    while (order.size() >= cap) {
        erase(entries_.find(order.begin()->second));
    }
    const std::uint64_t sequence = nextSequence_++;
    order.emplace(sequence, key);
    if (entry.localIndex != 0) {
        accepted_[entry.localIndex] = key;
    }
    entries_.emplace(key, Stored{std::move(entry), sequence});
}

void HandshakeReplyCache::forgetAccepted(std::uint32_t localIndex) {
    if (localIndex == 0) {
        return;
    }
    if (const auto it = accepted_.find(localIndex); it != accepted_.end()) {
        erase(entries_.find(it->second));
    }
}

void HandshakeReplyCache::prune(std::uint64_t now, std::uint64_t lifetime) {
    // Sequence order is creation order: each part is pruned from its oldest end.
    for (Order* order : {&replyOrder_, &refusalOrder_}) {
        while (!order->empty()) {
            const auto it = entries_.find(order->begin()->second);
            if (now < platform::saturatingAdd(it->second.entry.created, lifetime)) {
                break;
            }
            erase(it);
        }
    }
}

void HandshakeReplyCache::erase(std::map<Key, Stored>::iterator it) {
    const Entry& entry = it->second.entry;
    orderOf(entry).erase(it->second.sequence);
    // A local index drawn again later may have a newer answer of its own.
    if (const auto accepted = accepted_.find(entry.localIndex); accepted != accepted_.end() && accepted->second == it->first) {
        accepted_.erase(accepted);
    }
    entries_.erase(it);
}

} // namespace druvel::transport
