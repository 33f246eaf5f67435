#pragma once

#include "transport/HandshakeRateLimiter.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace druvel::transport {

// Who gets a first handshake message answered, and what gives way when the handshake tables are full:
// the host engine asks it before it answers and before it holds anything a stranger can make, and
// tells it what it holds and lets go. The engine keeps the Noise states and the sessions; this keeps
// the rate windows and the ledger of held handshake state by local index.
//
// 1. Rate, per endpoint (address and port). Every new first message, and every repeat answered from
//    the reply cache, counts in its endpoint's one-second window, refused ones too; over
//    `ratePerSecond` the endpoint gets the retry datagram, the one answer ever given for lack of
//    capacity. Not per address: anyone can put a device's address on datagrams from other ports, and
//    those must not spend that device's rate. The window table holds at most maxRateEndpoints; a full
//    table forgets quiet endpoints, then the one quiet the longest, and never refuses.
// 2. Room, never refusal. An answered handshake always gets its place; at a cap the least valuable
//    held state goes:
//    a. pending XX plus unconfirmed IK at maxPendingHandshakes: the oldest unconfirmed IK, else the
//       oldest pending XX;
//    b. pending XX of one address at maxPendingPerAddress: that address's own oldest;
//    c. pending XX plus unpaired sessions at maxUnpaired: the oldest pending XX of the address that
//       holds the most; with none pending, the unpaired session of the address that holds the most,
//       oldest first, those in which pairing has begun last;
//    d. unpaired sessions of one address at maxUnpairedSessionsPerAddress: that address's own oldest,
//       those pairing last.
//    Addresses, not ports, share out the unpaired state: one address squats only on its own places.
// 3. An IK initiator whose key is paired meets only its own endpoint's rate and rule 2a, which always
//    makes room: strangers cannot keep it out. Refusals (IK keys nobody paired) hold nothing here;
//    they live in a bounded part of the reply cache of their own, oldest dropped first.
class HandshakeAdmission {
public:
    enum class Kind { pendingXX, unconfirmedIK, unpairedSession };
    // Drops the state held under a local index; the admission has already forgotten it.
    using Evict = std::function<void(std::uint32_t localIndex, Kind kind)>;
    // Whether pairing has begun in the unpaired session under a local index.
    using IsPairing = std::function<bool(std::uint32_t localIndex)>;

    static constexpr std::uint64_t rateWindow = 1'000'000;
    static constexpr std::size_t maxRateEndpoints = 16384;
    static constexpr std::size_t maxPendingHandshakes = 1024;
    static constexpr std::size_t maxPendingPerAddress = 4;
    static constexpr std::size_t maxUnpaired = 16;
    static constexpr std::size_t maxUnpairedSessionsPerAddress = 4;

    explicit HandshakeAdmission(std::size_t ratePerSecond);

    // Rule 1: counts a first message from `endpoint` at `now` and answers whether to answer it.
    bool admitFirstMessage(const std::string& endpoint, std::uint64_t now) { return rate_.admit(endpoint, now); }
    // Rule 2: room for one more of `kind` from `address`, made by evicting.
    void makeRoom(Kind kind, const std::string& address, const IsPairing& isPairing, const Evict& evict);
    void hold(std::uint32_t localIndex, Kind kind, std::string address);
    // Nothing happens for a local index not held.
    void release(std::uint32_t localIndex);
    void releaseAll();
    // Drops the rate windows a whole window old.
    void prune(std::uint64_t now) { rate_.prune(now); }

    std::size_t rateEndpointCount() const { return rate_.size(); }
    std::size_t heldCount(Kind kind) const;
    std::size_t heldCount(Kind kind, const std::string& address) const;

private:
    struct Held {
        Kind kind;
        std::string address;
        std::uint64_t order = 0; // when it was held, oldest lowest
    };
    using Ledger = std::map<std::uint32_t, Held>;

    static bool isUnpaired(Kind kind) { return kind != Kind::unconfirmedIK; }
    // While `cap` or more held entries are candidates, evicts the candidate whose rank is lowest.
    template <typename IsCandidate, typename Rank>
    void evictDownTo(std::size_t cap, IsCandidate isCandidate, Rank rank, const Evict& evict);
    void erase(Ledger::iterator it);

    HandshakeRateLimiter rate_;
    Ledger held_;
    std::map<std::string, std::size_t> unpairedByAddress_; // pending XX plus unpaired sessions
    std::uint64_t nextOrder_ = 0;
};

} // namespace druvel::transport
