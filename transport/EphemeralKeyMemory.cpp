#include "transport/EphemeralKeyMemory.h"

#include <algorithm>

namespace druvel::transport {

EphemeralKeyMemory::EphemeralKeyMemory(std::size_t capacity) : order_(std::max<std::size_t>(capacity, 1), 0) {
    security::crypto::randomFill(key_);
    known_.reserve(order_.size());
}

std::uint64_t EphemeralKeyMemory::fingerprint(ByteView noiseMessage) const {
    return security::crypto::shortHash(key_, noiseMessage.first(keyLength));
}

bool EphemeralKeyMemory::contains(ByteView noiseMessage) const {
    return noiseMessage.size() >= keyLength && known_.contains(fingerprint(noiseMessage));
}

void EphemeralKeyMemory::remember(ByteView noiseMessage) {
    if (noiseMessage.size() < keyLength) {
        return;
    }
    const std::uint64_t print = fingerprint(noiseMessage);
    if (!known_.insert(print).second) {
        return;
    }
    if (known_.size() > order_.size()) {
        known_.erase(order_[next_]);
    }
    order_[next_] = print;
    next_ = (next_ + 1) % order_.size();
}

} // namespace druvel::transport
