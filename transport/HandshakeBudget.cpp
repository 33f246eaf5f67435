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
    lastSecond = current == clockSecond + 1 ? thisSecond : 0.0;
    thisSecond = 0.0;
    clockSecond = current;
}

template <typename Inner>
template <typename MakeInner>
typename FairShares<Inner>::Share& FairShares<Inner>::ask(const std::string& key, double perSecond, std::uint64_t now,
                                                          MakeInner makeInner) {
    asking_.startSecond(now);
    // What each key gets while all of them that ask as much or more ask: the fair level.
    const double level = perSecond / (activeKeys() + newcomerShare);
    // Keys quiet for memory_ are let go (each was refilled when it last asked).
    while (!recency_.empty()) {
        const auto oldest = entries_.find(*recency_.front());
        if (now < oldest->second.share.bucket.refilled + memory_) {
            break;
        }
        entries_.erase(oldest);
        recency_.pop_front();
    }
    auto it = entries_.find(key);
    const bool isNew = it == entries_.end();
    if (isNew) {
        if (entries_.size() >= maxKeys_) {
            entries_.erase(entries_.find(*recency_.front()));
            recency_.pop_front();
        }
        it = entries_.emplace(key, Entry{Share{{}, makeInner(), false}, asking_.clockSecond, 0, {}}).first;
        recency_.push_back(&it->first);
        it->second.recency = std::prev(recency_.end());
    } else {
        recency_.splice(recency_.end(), recency_, it->second.recency);
        if (it->second.second != asking_.clockSecond) {
            it->second.second = asking_.clockSecond;
            it->second.weight = 0;
        }
    }
    // Each ask counts for 1 / level of a key, and a key counts one at most in a second: one asking at
    // the level or beyond counts one, one asking less counts for what it asks. So that a key is
    // counted for its pace from its second ask on, not only once a second of asks has added up, the
    // time since its last ask (when its bucket was refilled) tells its pace too.
    Entry& entry = it->second;
    const double sinceLast = isNew ? static_cast<double>(second) : static_cast<double>(now - entry.share.bucket.refilled);
    entry.share.isBeyondLevel = !isNew && sinceLast * level < static_cast<double>(second);
    const double byPace = isNew || level <= 0 ? 0 : entry.share.isBeyondLevel ? 1 : static_cast<double>(second) / (sinceLast * level);
    const double counted = std::min(1.0, std::max(entry.weight + (level > 0 ? 1 / level : 1.0), byPace));
    asking_.thisSecond += std::max(0.0, counted - entry.weight);
    entry.weight = std::max(entry.weight, counted);

    TokenBucket& bucket = entry.share.bucket;
    const double rate = perSecond / (activeKeys() + newcomerShare);
    bucket.perSecond = rate;
    bucket.capacity = TokenBucket::burstUnits(rate, burst_);
    if (isNew) {
        bucket.tokens = bucket.capacity;
        bucket.refilled = now;
    }
    bucket.refill(now, rate);
    return entry.share;
}

HandshakeBudget::HandshakeBudget(double perSecond, std::uint64_t burst, std::size_t maxGroups, Reserve reserve)
    : perSecond_(perSecond),
      reserve_(reserve), burst_(burst), host_(TokenBucket::full(perSecond, burst)), groups_(burst, maxGroups, addressMemory) {}

bool HandshakeBudget::take(const ShareKey& key, std::uint64_t now, double units) {
    auto& group = groups_.ask(key.group, perSecond_, now, [this] {
        Group made;
        made.generation = ++generations_;
        return made;
    });
    host_.refill(now, perSecond_);
    const double hostReserve =
        reserve_ == Reserve::forGroupsWithinTheLevel && group.isBeyondLevel ? host_.capacity / 2 : 0;
    // An address that is a group of its own (IPv4) has the group's share to itself.
    if (key.address == key.group) {
        if (group.bucket.tokens < units || host_.tokens < units + hostReserve) {
            return false;
        }
        group.bucket.tokens -= units;
        host_.tokens -= units;
        return true;
    }
    return takeWithin(group, key.address, now, units, hostReserve);
}

bool HandshakeBudget::takeWithin(FairShares<Group>::Share& group, const std::string& key, std::uint64_t now, double units,
                                 double hostReserve) {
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
    const double rate = group.bucket.perSecond / static_cast<double>(std::max(within.asking.active(), 2.0));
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
    const std::uint64_t lastAsked = address.own.refilled;
    address.own.refill(now, rate);
    within.arrivals.refill(now, rate);
    within.overflow.refill(now, rate);

    TokenBucket* part = &address.own;
    std::uint64_t* counted = &address.second;
    if (isNew) {
        part = &within.arrivals;
        counted = nullptr;
    } else if (address.own.tokens < units) {
        // Asking before its own part holds a unit: served from the overflow part. Asking sooner after
        // its last ask than any client sends again also loses what it accrued, so that asking without
        // pause never adds up to a unit of its own; a phone's resends keep it.
        if (now < lastAsked + minimumResendGap) {
            address.own.tokens = 0;
        }
        part = &within.overflow;
        counted = &within.overflowAsked;
    }
    // The shared parts leave half of the group's burst to addresses served from their own part.
    const double reserve = part == &address.own ? 0 : group.bucket.capacity / 2;
    const bool granted =
        part->tokens >= units && group.bucket.tokens >= units + reserve && host_.tokens >= units + hostReserve;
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
    part->tokens -= units;
    group.bucket.tokens -= units;
    host_.tokens -= units;
    return true;
}

} // namespace druvel::transport
