#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

namespace druvel::transport {

// Units of work a second, refilled continuously up to `capacity` units. Times are microseconds and
// never go back.
struct TokenBucket {
    double perSecond = 0;
    double capacity = 0;
    double tokens = 0;
    std::uint64_t refilled = 0;

    // A full bucket of `perSecond` whose bursts last `burst` microseconds of the rate (at least
    // minimumBurst units).
    static constexpr double minimumBurst = 4;
    static double burstUnits(double perSecond, std::uint64_t burst);
    static TokenBucket full(double perSecond, std::uint64_t burst);

    void refill(std::uint64_t now, double rate);
    // Takes one unit when a whole one is there.
    bool take(std::uint64_t now) {
        refill(now, perSecond);
        if (tokens < 1) {
            return false;
        }
        tokens -= 1;
        return true;
    }
};

// A table of fair shares of a rate: each key asking has a bucket that refills at rate / A, where A is
// the number of keys that asked within the current or the previous second (counted per whole second of
// the clock). A new key starts with a full bucket; bursts last `burst` microseconds of its rate (at
// least minimumBurst units). The table holds at most maxKeys; a new key always gets a share, the key
// that asked least recently giving way: it is never a reason to refuse. `Inner` is carried beside each
// share (the next level of sharing, or nothing).
template <typename Inner>
class FairShares {
public:
    struct Share {
        TokenBucket bucket;
        Inner inner;
    };

    FairShares(std::uint64_t burst, std::size_t maxKeys) : burst_(burst), maxKeys_(maxKeys > 0 ? maxKeys : 1) {}

    // The share of `key` asking at `now` within `perSecond` for all, refilled; every call counts the
    // key as asking. `makeInner` makes what a new key carries.
    template <typename MakeInner>
    Share& ask(const std::string& key, double perSecond, std::uint64_t now, MakeInner makeInner);

    std::size_t size() const { return entries_.size(); }
    std::size_t activeKeys() const { return std::max<std::size_t>({askingThisSecond_, askingLastSecond_, 1}); }

private:
    struct Entry {
        Share share;
        std::uint64_t second = 0; // the last whole second it asked in
        std::list<std::string>::iterator recency;
    };

    void startSecond(std::uint64_t now);

    std::uint64_t burst_;
    std::size_t maxKeys_;
    std::unordered_map<std::string, Entry> entries_;
    std::list<std::string> recency_; // least recently asking first
    std::uint64_t second_ = 0;
    std::size_t askingThisSecond_ = 0;
    std::size_t askingLastSecond_ = 0;
};

// Who asks for a unit of a HandshakeBudget: a group of addresses (an IPv6 /64, an IPv4 address) and
// one address within it.
struct ShareKey {
    std::string group;
    std::string address;
    bool operator==(const ShareKey&) const = default;
};

// A budget of `perSecond` units of work for the whole host, shared fairly first by group and then by
// address within the group (FairShares at both levels), and every unit taken comes out of the group's
// share, the address's share within it and the host's own bucket, so that however many ask, no more
// than perSecond units (plus one burst) are ever given out a second. One group asking without pause
// gets its share and no more, while a quiet group still finds its own share full when it asks; within
// a group, one address asking without pause leaves the others of its group their part.
//
// At most maxGroups groups are kept, and at most maxAddressesPerGroup addresses in each.
class HandshakeBudget {
public:
    static constexpr double minimumBurst = TokenBucket::minimumBurst;
    static constexpr std::size_t maxAddressesPerGroup = 8;

    HandshakeBudget(double perSecond, std::uint64_t burst, std::size_t maxGroups);

    // Takes one unit for `key` at `now`, when its shares and the host's bucket all hold one.
    bool take(const ShareKey& key, std::uint64_t now);
    // The same for an address that is a group of its own.
    bool take(const std::string& address, std::uint64_t now) { return take(ShareKey{address, address}, now); }

    std::size_t addressCount() const { return groups_.size(); }
    // The groups counted as asking at the last call.
    std::size_t activeAddresses() const { return groups_.activeKeys(); }

private:
    struct Nothing {};
    using Addresses = FairShares<Nothing>;

    double perSecond_;
    std::uint64_t burst_;
    TokenBucket host_;
    FairShares<Addresses> groups_;
};

} // namespace druvel::transport
