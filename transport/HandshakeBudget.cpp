#include "transport/HandshakeBudget.h"

#include <algorithm>
#include <iterator>

namespace druvel::transport {

namespace {

constexpr std::uint64_t second = 1'000'000;

} // namespace

double TokenBucket::burstUnits(double perSecond, std::uint64_t burst) {
    return std::max(minimumBurst, perSecond * static_cast<double>(burst) / second);
}

TokenBucket TokenBucket::full(double perSecond, std::uint64_t burst) {
    const double capacity = burstUnits(perSecond, burst);
    return TokenBucket{perSecond, capacity, capacity, 0};
}

void TokenBucket::refill(std::uint64_t now, double rate) {
    if (now > refilled) {
        tokens = std::min(capacity, tokens + rate * static_cast<double>(now - refilled) / second);
        refilled = now;
    }
}

template <typename Inner>
void FairShares<Inner>::startSecond(std::uint64_t now) {
    const std::uint64_t current = now / second;
    if (current == second_) {
        return;
    }
    askingLastSecond_ = current == second_ + 1 ? askingThisSecond_ : 0;
    askingThisSecond_ = 0;
    second_ = current;
}

template <typename Inner>
template <typename MakeInner>
typename FairShares<Inner>::Share& FairShares<Inner>::ask(const std::string& key, double perSecond, std::uint64_t now,
                                                          MakeInner makeInner) {
    startSecond(now);
    auto it = entries_.find(key);
    const bool isNew = it == entries_.end();
    if (isNew) {
        if (entries_.size() >= maxKeys_) {
            entries_.erase(recency_.front());
            recency_.pop_front();
        }
        recency_.push_back(key);
        it = entries_.emplace(key, Entry{Share{{}, makeInner()}, second_, std::prev(recency_.end())}).first;
        askingThisSecond_ += 1;
    } else {
        recency_.splice(recency_.end(), recency_, it->second.recency);
        if (it->second.second != second_) {
            it->second.second = second_;
            askingThisSecond_ += 1;
        }
    }
    TokenBucket& bucket = it->second.share.bucket;
    const double rate = perSecond / static_cast<double>(activeKeys());
    bucket.perSecond = rate;
    bucket.capacity = TokenBucket::burstUnits(rate, burst_);
    if (isNew) {
        bucket.tokens = bucket.capacity;
        bucket.refilled = now;
    }
    bucket.refill(now, rate);
    return it->second.share;
}

HandshakeBudget::HandshakeBudget(double perSecond, std::uint64_t burst, std::size_t maxGroups)
    : perSecond_(perSecond), burst_(burst), host_(TokenBucket::full(perSecond, burst)), groups_(burst, maxGroups) {}

bool HandshakeBudget::take(const ShareKey& key, std::uint64_t now) {
    auto& group = groups_.ask(key.group, perSecond_, now, [this] { return Addresses(burst_, maxAddressesPerGroup); });
    // An address that is a group of its own (IPv4) has the group's share to itself.
    TokenBucket* address = nullptr;
    if (key.address != key.group) {
        address = &group.inner.ask(key.address, group.bucket.perSecond, now, [] { return Nothing{}; }).bucket;
    }
    host_.refill(now, perSecond_);
    if (group.bucket.tokens < 1 || (address != nullptr && address->tokens < 1) || host_.tokens < 1) {
        return false;
    }
    group.bucket.tokens -= 1;
    if (address != nullptr) {
        address->tokens -= 1;
    }
    host_.tokens -= 1;
    return true;
}

} // namespace druvel::transport
