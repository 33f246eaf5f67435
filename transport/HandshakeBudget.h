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

// Keys asking within the current or the previous whole second of the clock (at least one), each
// counted for up to one a second (what it counts for is its owner's rule).
struct AskingCount {
    std::uint64_t clockSecond = 0; // the current one
    double thisSecond = 0;
    double lastSecond = 0;
    void startSecond(std::uint64_t now);
    double active() const { return std::max({thisSecond, lastSecond, 1.0}); }
};

// A table of max-min fair shares of a rate: each key asking has a bucket that refills at the fair
// level L = rate / (A + newcomerShare), where A counts the keys asking within the current or the
// previous second (per whole second of the clock), each in proportion to what it asks, up to one: an
// ask counts for 1 / L of a key, and a key counts one at most in a second. So a key that asks at the
// level or beyond counts one ("whole"), and a key that asks d < L times a second counts d / L: it takes
// what it asks, and the whole keys share what it leaves. (From any start, A settles within a few
// seconds on the count at which what the keys take adds up to the rate.) The level leaves a fifth of a
// key's share unspoken for (newcomerShare), so that what the whole keys take falls short of what the
// others leave, and a key that asks less, or for the first time, finds the host's bucket (the owner's
// cap on all of them) not emptied by them. A new key starts with a full bucket; bursts last `burst`
// microseconds of its rate (at least minimumBurst units). Keys are let go `memory` after they last
// asked; the table holds at most maxKeys, and a new key always gets a share, the key that asked least
// recently giving way: it is never a reason to refuse. `Inner` is carried beside each share (the next
// level of sharing, or nothing).
template <typename Inner>
class FairShares {
public:
    struct Share {
        TokenBucket bucket;
        Inner inner;
        // At its last ask it asked again sooner than the fair level refills a unit: it asks beyond
        // the level. A new key does not.
        bool isBeyondLevel = false;
    };

    // What the level leaves unspoken for, as a part of one key's share.
    static constexpr double newcomerShare = 0.2;

    // Keys are let go `memory` µs after they last asked (and, when maxKeys are held, the one that asked
    // least recently when a new one comes).
    FairShares(std::uint64_t burst, std::size_t maxKeys, std::uint64_t memory)
        : burst_(burst), maxKeys_(maxKeys > 0 ? maxKeys : 1), memory_(memory) {}

    // The share of `key` asking at `now` within `perSecond` for all, refilled; every call counts the
    // key as asking. `makeInner` makes what a new key carries.
    template <typename MakeInner>
    Share& ask(const std::string& key, double perSecond, std::uint64_t now, MakeInner makeInner);

    std::size_t size() const { return entries_.size(); }
    double activeKeys() const { return asking_.active(); }

private:
    struct Entry {
        Share share;
        std::uint64_t second = 0; // the last whole second it asked in,
        double weight = 0; // and what it counted for in that second
        std::list<const std::string*>::iterator recency; // its place, pointing at its key
    };

    std::uint64_t burst_;
    std::size_t maxKeys_;
    std::uint64_t memory_;
    std::unordered_map<std::string, Entry> entries_;
    std::list<const std::string*> recency_; // least recently asking first, pointing at keys of entries_
    AskingCount asking_;
};

// Who asks for a unit of a HandshakeBudget: a group of addresses (an IPv6 /64, an IPv4 address or
// /24, as the owner groups them) and one address within it.
struct ShareKey {
    std::string group;
    std::string address;
    bool operator==(const ShareKey&) const = default;
};

// A budget of `perSecond` units of work for the whole host, shared fairly first by group and then by
// address within the group, and every unit taken comes out of the group's share and the host's own
// bucket, so that however many ask, no more than perSecond units (plus one burst) are ever given out a
// second. One group asking without pause gets its share and no more, while a quiet group still finds
// its own share full when it asks.
//
// Groups are FairShares: a new group, or one that returns after the table let it go (addressMemory
// after it last asked, or maxGroups held), starts with a full bucket (its burst, at least minimumBurst
// units). Groups are what the host tells apart; a thousand spoofed IPv4 addresses are a thousand groups
// it cannot link, and a new phone's group is one of them until it asks again, so a group starting
// empty would lock that phone out. The host's bucket caps what all of them take together.
//
// How a group that asks once a second counts against one that asks a thousand times: in proportion to
// what it asks, up to one (FairShares: max-min fairness). A group that asks less than the fair level
// counts for the part of it that it asks, and is owed all of that; the groups that ask at the level or
// beyond count one each and share what the others leave. Counted one each, as they once were, a few
// hundred networks asking once a second (a few hundred first messages, far below the budget) cut the
// share of a network where a neighbour floods to a few hundredth of the budget, and with it the part of
// a new phone there to less than a unit between its resends: 300 of them kept such a phone out half
// the time, 600 always. Counted by what they ask, 300 of them leave that network some 580 units a
// second and 600 some 330 (what they leave, less the fifth of a share the level keeps for newcomers),
// a unit for the phone's own part in a few milliseconds. Only when the quiet ones together ask about
// as much as the whole budget (1,000 networks at one a second) does the flooded network's share come
// down to what one of them gets, a unit a second or so, and a new phone there then waits for its own
// part to fill (README, "Under a flood"). A group alone gets its share less that fifth: 833 of 1,000.
// With Reserve::forGroupsWithinTheLevel, a group that asks beyond its level (FairShares) leaves half
// of the host's burst to the others: they are owed all they ask, and would otherwise find each unit of
// the host's bucket taken first by those that ask without pause. The work budgets keep no reserve,
// so that one address's burst (a phone's first messages on several paths, a squat's answers) is
// answered as far as its share goes; answers to copiers do (HandshakeAdmission, rule 7).
//
// Within a group the rule is different, because any device can hold any number of addresses in its
// /64 (privacy addresses, or simply added ones), and an address must not be worth a share by merely
// being new or by asking at all. The group's share is split evenly among those asking within the
// current or the previous second, where each counts as one: every address served from its own part,
// the overflow part while anyone asks it, and the arrivals part while it refuses arrivals; and into
// two parts at least, so that the shared parts alone never take the whole share.
//   - An address's own part refills at that rate, with the usual burst. A new address, or one that
//     returns after the table let it go, starts with it empty: what it gets at once comes from the
//     arrivals part, which all addresses the table does not hold share. However many addresses come
//     and go, together they get one part.
//   - An address that asks before its own part holds a whole unit is served from the overflow part,
//     which all addresses asking beyond their own part share. When it asks sooner than
//     minimumResendGap after its last ask, faster than any client sends a first message again, it
//     also loses the fraction it had accrued: addresses asking without pause never accrue a unit of
//     their own and are never counted apart, and any number of them take one part between them and
//     dilute no one's, as one address asking without pause would. An address asking at a phone's
//     pace (a resend every quarter of a second, or after a retry's delay) keeps what its part
//     accrued, so that it has a unit of its own within a few resends even when its part is small; and
//     an address that asks no faster than its part always finds a unit of its own.
//   - The shared parts take from the group's share only while it holds more than half of its burst:
//     the rest is for addresses served from their own part. An address that asks once in a while is
//     not counted between its asks, so the parts of those that are may add up to the whole share;
//     without the reserve, they could leave none of it when the phone comes back.
// A new phone in a /64 whose other addresses flood gets its first unit from the arrivals part at once
// when their addresses are held, and otherwise the retry datagram; by the time it honours the retry
// (half a second) its own part holds a unit, however many addresses flood, unless hundreds of them
// each ask no faster than their own part (then each is counted, as so many devices would be).
//
// Addresses are held host-wide for addressMemory after they last asked, least recently asking giving
// way when maxAddresses are held; each ask takes constant work, amortised. An address that returns
// after addressMemory is new again, as if the table had let it go: addresses that each ask once in a
// while, however many, come in through the arrivals part and are never counted apart (held for
// longer, thousands of them asking every two seconds would each be counted, each diluting the
// phone's part, though together they ask far beyond the group's share). A phone asks again within
// addressMemory: after the retry datagram's half second, or its own resend a quarter of a second
// later when the host's retry budget sent it none. Its address stays held across that gap as long as
// fewer than maxAddresses other addresses ask in between: 65,536 cover a half-second gap under first
// messages from as many addresses at up to 130,000 a second (80,000 a second, about what one core
// reads here, leaves a margin of 60 %). Beyond that, a flood of more distinct addresses can make the
// phone's address new again at each ask, and the phone then gets in only through the arrivals part,
// as quickly as the flood leaves it a unit. An entry costs about 150 bytes: some 10 MB when full, and
// only while such a flood lasts.
class HandshakeBudget {
public:
    static constexpr double minimumBurst = TokenBucket::minimumBurst;
    static constexpr std::size_t maxAddresses = 65536;
    // How long an address is remembered after it last asked, in µs.
    static constexpr std::uint64_t addressMemory = 1'000'000;
    // Asks of one address closer together than this come faster than any client sends a first
    // message again (a phone resends after 250 ms), in µs: such an ask loses what its part accrued.
    static constexpr std::uint64_t minimumResendGap = 200'000;

    // Whether a group asking beyond its fair level leaves half of the host's burst to the others.
    enum class Reserve { none, forGroupsWithinTheLevel };

    HandshakeBudget(double perSecond, std::uint64_t burst, std::size_t maxGroups, Reserve reserve = Reserve::none);

    // Takes `units` for `key` at `now`, when its shares and the host's bucket all hold as many.
    bool take(const ShareKey& key, std::uint64_t now, double units = 1);
    // The same for an address that is a group of its own.
    bool take(const std::string& address, std::uint64_t now) { return take(ShareKey{address, address}, now); }

    std::size_t addressCount() const { return groups_.size(); }
    // The groups counted as asking at the last call, each for what it asks (FairShares).
    double activeAddresses() const { return groups_.activeKeys(); }
    // Addresses held within groups (not those that are a group of their own).
    std::size_t groupedAddressCount() const { return addresses_.size(); }

private:
    struct Group {
        TokenBucket arrivals; // shared by addresses the table does not hold
        TokenBucket overflow; // shared by addresses asking beyond their own part
        // Who asks, each counted as one: the addresses served from their own part, the overflow part
        // while asked, the arrivals part while arrivals are refused (the last second each was counted
        // in).
        AskingCount asking;
        std::uint64_t overflowAsked = ~std::uint64_t{0};
        std::uint64_t arrivalsRefused = ~std::uint64_t{0};
        bool filled = false; // the shared parts start full, once their size is known
        std::uint64_t generation = 0; // tells a group apart from an earlier one under the same key
    };
    struct Address {
        TokenBucket own;
        std::uint64_t second = 0; // the last whole second it was counted in,
        std::uint64_t generation = 0; // in this group
        std::list<const std::string*>::iterator recency; // its place, pointing at its key
    };

    // take() for an address within `group` (its share asked for and refilled), leaving `hostReserve`
    // in the host's bucket.
    bool takeWithin(FairShares<Group>::Share& group, const std::string& address, std::uint64_t now, double units,
                    double hostReserve);

    double perSecond_;
    Reserve reserve_;
    std::uint64_t burst_;
    TokenBucket host_;
    FairShares<Group> groups_;
    std::uint64_t generations_ = 0;
    std::unordered_map<std::string, Address> addresses_;
    // Least recently asking first; each points at the key of its entry in addresses_ (whose nodes stay
    // where they are).
    std::list<const std::string*> addressRecency_;
};

} // namespace druvel::transport
