#include "transport/HandshakeReplyCache.h"

#include "platform/Saturating.h"

#include <algorithm>
#include <utility>

namespace druvel::transport {

HandshakeReplyCache::HandshakeReplyCache(std::size_t maxReplies, std::size_t maxRefusals)
    : maxReplies_(std::max<std::size_t>(maxReplies, 1)), maxRefusals_(std::max<std::size_t>(maxRefusals, 1)) {}

const HandshakeReplyCache::Entry* HandshakeReplyCache::find(std::uint32_t senderIndex) const {
    const auto it = entries_.find(senderIndex);
    return it == entries_.end() ? nullptr : &it->second.entry;
}

void HandshakeReplyCache::store(std::uint32_t senderIndex, Entry entry) {
    if (const auto existing = entries_.find(senderIndex); existing != entries_.end()) {
        erase(existing);
    }
    Order& order = orderOf(entry);
    const std::size_t cap = entry.localIndex == 0 ? maxRefusals_ : maxReplies_;
    while (order.size() >= cap) {
        erase(entries_.find(order.begin()->second));
    }
    const std::uint64_t sequence = nextSequence_++;
    order.emplace(sequence, senderIndex);
    entries_.emplace(senderIndex, Stored{std::move(entry), sequence});
}

void HandshakeReplyCache::forgetAccepted(std::uint32_t senderIndex, std::uint32_t localIndex) {
    const auto it = entries_.find(senderIndex);
    if (it != entries_.end() && localIndex != 0 && it->second.entry.localIndex == localIndex) {
        erase(it);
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

void HandshakeReplyCache::erase(std::map<std::uint32_t, Stored>::iterator it) {
    orderOf(it->second.entry).erase(it->second.sequence);
    entries_.erase(it);
}

} // namespace druvel::transport
