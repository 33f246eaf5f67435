#pragma once

#include <cstddef>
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

// A budget of `perSecond` units of work for the whole host, shared fairly by source address.
//
// Each address asking has a share that refills at perSecond / A, where A is the number of addresses
// that asked within the current or the previous second (counted per whole second of the clock), and
// every unit taken comes out of the host's own bucket as well, so that however many addresses ask,
// no more than perSecond units (plus one burst) are ever given out a second. One address asking
// without pause therefore gets its share and no more, while a quiet address still finds its own share
// full when it asks. Bursts last `burst` microseconds of the rate (at least minimumBurst units). A new
// address starts with a full share.
//
// The table of shares holds at most maxAddresses; a new address always gets one, the address that
// asked least recently giving way: it is never a reason to refuse.
class HandshakeBudget {
public:
    static constexpr double minimumBurst = TokenBucket::minimumBurst;

    HandshakeBudget(double perSecond, std::uint64_t burst, std::size_t maxAddresses);

    // Takes one unit for `address` at `now`, when its share and the host's bucket both hold one.
    // Every call counts the address as asking.
    bool take(const std::string& address, std::uint64_t now);

    std::size_t addressCount() const { return shares_.size(); }
    // The addresses counted as asking at the last call.
    std::size_t activeAddresses() const;

private:
    struct Share {
        TokenBucket bucket;
        std::uint64_t second = 0; // the last whole second it asked in
        std::list<std::string>::iterator recency;
    };

    void startSecond(std::uint64_t second);

    double perSecond_;
    std::uint64_t burst_;
    std::size_t maxAddresses_;
    TokenBucket host_;
    std::unordered_map<std::string, Share> shares_;
    std::list<std::string> recency_; // least recently asking first
    std::uint64_t second_ = 0;
    std::size_t askingThisSecond_ = 0;
    std::size_t askingLastSecond_ = 0;
};

} // namespace druvel::transport
