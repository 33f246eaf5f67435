#include "transport/HandshakeBudget.h"

#include <algorithm>
#include <iterator>

namespace druvel::transport {

namespace {

constexpr std::uint64_t second = 1'000'000;
// A second no count is ever in.
constexpr std::uint64_t notCounted = ~std::uint64_t{0};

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

void AskingCount::startSecond(std::uint64_t now) {
    const std::uint64_t current = now / second;
    if (current == clockSecond) {
        return;
    }
    lastSecond = current == clockSecond + 1 ? thisSecond : 0;
    thisSecond = 0;
    clockSecond = current;
}

template <typename Inner>
template <typename MakeInner>
typename FairShares<Inner>::Share& FairShares<Inner>::ask(const std::string& key, double perSecond, std::uint64_t now,
                                                          MakeInner makeInner) {
    asking_.startSecond(now);
    auto it = entries_.find(key);
    const bool isNew = it == entries_.end();
    if (isNew) {
        if (entries_.size() >= maxKeys_) {
            entries_.erase(entries_.find(*recency_.front()));
            recency_.pop_front();
        }
        it = entries_.emplace(key, Entry{Share{{}, makeInner()}, asking_.clockSecond, {}}).first;
        recency_.push_back(&it->first);
        it->second.recency = std::prev(recency_.end());
        asking_.thisSecond += 1;
    } else {
        recency_.splice(recency_.end(), recency_, it->second.recency);
        if (it->second.second != asking_.clockSecond) {
            it->second.second = asking_.clockSecond;
            asking_.thisSecond += 1;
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
    auto& group = groups_.ask(key.group, perSecond_, now, [this] {
        Group made;
        made.generation = ++generations_;
        return made;
    });
    host_.refill(now, perSecond_);
    // An address that is a group of its own (IPv4) has the group's share to itself.
    if (key.address == key.group) {
        if (group.bucket.tokens < 1 || host_.tokens < 1) {
            return false;
        }
        group.bucket.tokens -= 1;
        host_.tokens -= 1;
        return true;
    }
    return takeWithin(group, key.address, now);
}

bool HandshakeBudget::takeWithin(FairShares<Group>::Share& group, const std::string& key, std::uint64_t now) {
    Group& within = group.inner;
    within.asking.startSecond(now);
    // Addresses quiet for addressMemory are let go (each was refilled when it last asked): one that
    // returns after that is new again.
    while (!addressRecency_.empty()) {
        const auto oldest = addresses_.find(*addressRecency_.front());
        if (now < oldest->second.own.refilled + addressMemory) {
            break;
        }
        addresses_.erase(oldest);
        addressRecency_.pop_front();
    }
    auto it = addresses_.find(key);
    const bool isNew = it == addresses_.end();
    if (isNew) {
        if (addresses_.size() >= maxAddresses) {
            addresses_.erase(addresses_.find(*addressRecency_.front()));
            addressRecency_.pop_front();
        }
        it = addresses_.emplace(key, Address{{}, notCounted, 0, {}}).first;
        addressRecency_.push_back(&it->first);
        it->second.recency = std::prev(addressRecency_.end());
    } else {
        addressRecency_.splice(addressRecency_.end(), addressRecency_, it->second.recency);
    }
    Address& address = it->second;
    if (address.generation != within.generation) {
        address.generation = within.generation;
        address.second = notCounted;
    }

    // At least two parts: whatever the shared parts take, half of the share is left.
    const double rate = group.bucket.perSecond / static_cast<double>(std::max<std::size_t>(within.asking.active(), 2));
    const double capacity = TokenBucket::burstUnits(rate, burst_);
    for (TokenBucket* bucket : {&address.own, &within.arrivals, &within.overflow}) {
        bucket->perSecond = rate;
        bucket->capacity = capacity;
    }
    if (!within.filled) {
        // A new group's shared parts start full, as its own share does.
        within.filled = true;
        for (TokenBucket* bucket : {&within.arrivals, &within.overflow}) {
            bucket->tokens = capacity;
            bucket->refilled = now;
        }
    }
    if (isNew) {
        // Empty: a returning address is worth nothing for having been away.
        address.own.tokens = 0;
        address.own.refilled = now;
    }
    address.own.refill(now, rate);
    within.arrivals.refill(now, rate);
    within.overflow.refill(now, rate);

    TokenBucket* part = &address.own;
    std::uint64_t* counted = &address.second;
    if (isNew) {
        part = &within.arrivals;
        counted = nullptr;
    } else if (address.own.tokens < 1) {
        // Asking before its own part holds a unit: what it accrued so far is lost, so that asking
        // without pause never adds up to a unit of its own.
        address.own.tokens = 0;
        part = &within.overflow;
        counted = &within.overflowAsked;
    }
    // The shared parts leave half of the group's burst to addresses served from their own part.
    const double reserve = part == &address.own ? 0 : group.bucket.capacity / 2;
    const bool granted = part->tokens >= 1 && group.bucket.tokens >= 1 + reserve && host_.tokens >= 1;
    if (isNew && !granted) {
        counted = &within.arrivalsRefused;
    }
    if (counted != nullptr && *counted != within.asking.clockSecond) {
        *counted = within.asking.clockSecond;
        within.asking.thisSecond += 1;
    }
    if (!granted) {
        return false;
    }
    part->tokens -= 1;
    group.bucket.tokens -= 1;
    host_.tokens -= 1;
    return true;
}

} // namespace druvel::transport
