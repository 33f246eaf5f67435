#pragma once

#include "protocol/HandshakeEnvelope.h"
#include "transport/HandshakeBudget.h"
#include "transport/HandshakeRateLimiter.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

namespace druvel::transport {

// The units a second of rules 2 to 4 below (tests of the caps lift them).
struct HandshakeWorkBudgets {
    double handshakesPerSecond = 1000;
    double recognitionsPerSecond = 2500;
    double refusalsPerSecond = 50;
};

// Who gets a first handshake message answered, how much handshake work the host does a second, and
// what gives way when the handshake tables are full: the host engine asks it before it makes a path,
// before it answers and before it holds anything a stranger can make, and tells it what it holds and
// lets go. The engine keeps the Noise states and the sessions; this keeps the windows, the budgets
// and the ledger of held handshake state by local index.
//
// 0. Cheap checks first. A first message whose Noise message is shorter than its pattern's first
//    message (XX 32 bytes, IK 96) or whose datagram exceeds maxFirstMessageDatagram is dropped and
//    counted before any path, window entry or Noise state exists.
// 1. Rate, per endpoint (address and port). Every new first message, and every repeat answered from
//    the reply cache, counts in its endpoint's one-second window, refused ones too; over
//    `ratePerSecond` the endpoint gets the retry datagram, the one answer ever given for lack of
//    capacity. Not per address: anyone can put a device's address on datagrams from other ports, and
//    those must not spend that device's rate. The window table holds at most maxRateEndpoints; a full
//    table forgets quiet endpoints, then the one quiet the longest, and never refuses.
// 2. Work, per source address. The host answers at most handshakesPerSecond first messages a second
//    in all, shared fairly first by group (an IPv4 address; an IPv6 /64; a link-local /64 on one
//    interface, with its scope) and then by address within the group (HandshakeBudget, shareKey);
//    over its share an address gets the retry datagram. An XX first message and an IK one not read
//    under rule 4 spend it. A new port buys nothing, so one address can no longer fill the thread; and
//    a router hands every device on a network one /64, so a neighbour on the phone's network, sharing
//    its group, still takes no more than the phone's own address keeps, as a device with an IPv4
//    address of its own would.
// 3. Refusals. An IK initiator whose key nobody paired gets the refusal (reply and sealed notPaired
//    close) only within refusalsPerSecond for the whole host; otherwise the retry datagram.
// 4. Recognition of paired keys. An IK first message is first read (the initiator's static key,
//    two key agreements) within a budget of its own, recognitionsPerSecond shared in the same way,
//    before the address's share of rule 2 decides: a paired key that a spoofer on its own address
//    drowns out of that share is still recognised, and then meets only its endpoint's rate and rule
//    5, which always makes room. A recorded first message played back is not read at all: the engine
//    remembers the ephemeral keys it answered (EphemeralKeyMemory) and drops a first message that
//    brings one back once its reply has left the reply cache, before any path or budget.
// 5. Room, never refusal. An answered handshake always gets its place; at a cap the least valuable
//    held state goes:
//    a. pending XX plus unconfirmed IK at maxPendingHandshakes: the oldest unconfirmed IK, else the
//       oldest pending XX;
//    b. unconfirmed IK of one paired key from one address at maxUnconfirmedPerKeyAndAddress: that
//       address's own oldest of the key; of one paired key in all at maxUnconfirmedPerKey: the oldest
//       of the address that holds the most of the key. A phone confirms its handshake within a round
//       trip, so only recordings wait long; and a stream of recordings the host never answered,
//       played back from another address, pushes out only its own, never the phone's newest;
//    c. pending XX of one address at maxPendingPerAddress: that address's own oldest;
//    d. pending XX at pendingXXCap, which the budget sizes: at the full rate of rule 2, an answer
//       made pendingXXLife ago or longer is always there to give way, so a phone has at least that
//       long (a Wi-Fi round trip and its own work) to send its third message. The one that goes is
//       of those at least that old, the oldest of the address that holds the most; only beyond the
//       budget (tests that lift it), with none that old, the oldest of the address holding the most;
//    e. unpaired sessions at maxUnpaired: the session of the address that holds the most, oldest
//       first, those in which pairing has begun last;
//    f. unpaired sessions of one address at maxUnpairedSessionsPerAddress: that address's own oldest,
//       those pairing last.
//    Addresses, not ports, share out the unpaired state: one address squats only on its own places.
//    Refusals hold nothing here; they live in a bounded part of the reply cache of their own, oldest
//    dropped first.
//
// The sizes: a read costs two X25519 operations, an answer after it three more (a key pair and two
// agreements), about 45 µs each on one core here. So 2,500 reads, 1,000 answers and 50 refusals a
// second come to some 10,000 operations, under half a core, whatever arrives (a flood of 10,000 IK
// first messages a second from one address costs the transport thread about a third of a core);
// bursts stay within 20 ms of each rate, a few milliseconds of work ahead of a live session's
// packets; and a paired phone is still read at once under 2,000 first messages a second from its own
// address. The pending XX table holds 250 ms of the answer rate plus its burst (270 entries).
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
    static constexpr std::size_t maxUnconfirmedPerKeyAndAddress = 3;
    static constexpr std::size_t maxUnconfirmedPerKey = 8;
    static constexpr std::uint64_t pendingXXLife = 250'000;
    static constexpr std::size_t maxUnpaired = 16;
    static constexpr std::size_t maxUnpairedSessionsPerAddress = 4;
    // Rule 0: the shortest first messages (empty payloads) and the largest datagram one may come in.
    static constexpr std::size_t minFirstMessageXX = 32; // e
    static constexpr std::size_t minFirstMessageIK = 96; // e, s sealed, an empty payload sealed
    static constexpr std::size_t maxFirstMessageDatagram = 1232;
    // Rules 2 to 4: units a second for the whole host, the burst each may come in (µs of its rate),
    // and the addresses whose shares are kept.
    using Budgets = HandshakeWorkBudgets;
    static constexpr std::uint64_t budgetBurst = 20'000;
    static constexpr std::size_t maxShareAddresses = 4096;

    explicit HandshakeAdmission(std::size_t ratePerSecond, Budgets budgets = {});

    // Rule 0 for a first message of `pattern` whose Noise message has `noiseLength` bytes, in a
    // datagram of `datagramSize`.
    static bool isPlausibleFirstMessage(protocol::HandshakePattern pattern, std::size_t noiseLength,
                                        std::size_t datagramSize);
    // The group and address an address shares its budgets under: an IPv6 address's /64
    // ("2001:db8:1:2::/64"), a link-local one's with its scope ("fe80::/64%eth0"), any other address
    // as it is; the address itself without brackets. Takes the address as
    // DatagramPath::sourceAddress gives it.
    static ShareKey shareKey(std::string_view sourceAddress);

    // Rule 1 alone, for a repeat answered from the reply cache: counts it in `endpoint`'s window.
    bool admitRepeat(const std::string& endpoint, std::uint64_t now) { return rate_.admit(endpoint, now); }
    // Rules 1, 4 and 2, in this order, for a new first message: whether it is read and answered
    // (else it gets the retry datagram).
    bool admitFirstMessage(protocol::HandshakePattern pattern, const std::string& endpoint, const std::string& address,
                           std::uint64_t now);
    // Rule 3: whether an IK initiator whose key nobody paired gets the refusal.
    bool admitRefusal(std::uint64_t now) { return refusals_.take(now); }
    // Rule 5: room for one more of `kind` from `address` at `now`, made by evicting; `peer` is the
    // initiator's static key of an unconfirmed IK (empty otherwise).
    void makeRoom(Kind kind, const std::string& address, std::string_view peer, std::uint64_t now,
                  const IsPairing& isPairing, const Evict& evict);
    void hold(std::uint32_t localIndex, Kind kind, std::string address, std::string peer, std::uint64_t now);
    // Nothing happens for a local index not held.
    void release(std::uint32_t localIndex);
    void releaseAll();
    // Drops the rate windows a whole window old.
    void prune(std::uint64_t now) { rate_.prune(now); }

    std::size_t rateEndpointCount() const { return rate_.size(); }
    std::size_t heldCount(Kind kind) const;
    std::size_t heldCount(Kind kind, const std::string& address) const;
    // The pending XX table's cap: pendingXXLife of the answer rate plus its burst, at most
    // maxPendingHandshakes.
    std::size_t pendingXXCap() const { return pendingXXCap_; }

private:
    // What each address holds of each kind (and of each key, for unconfirmed IK).
    using Holdings = std::map<std::tuple<Kind, std::string, std::string>, std::size_t>;
    struct Held {
        Kind kind;
        std::string address;
        std::string peer; // an unconfirmed IK's initiator key
        std::uint64_t order = 0; // when it was held, oldest lowest
        std::uint64_t created = 0;
        // Its entry in byAddress_, there while anything holds it.
        Holdings::iterator holdings;
    };
    using Ledger = std::map<std::uint32_t, Held>;

    static std::int64_t holdings(const Held& held) { return static_cast<std::int64_t>(held.holdings->second); }
    // While `cap` or more held entries are candidates, evicts the candidate whose rank is lowest.
    template <typename IsCandidate, typename Rank>
    void evictDownTo(std::size_t cap, IsCandidate isCandidate, Rank rank, const Evict& evict);
    void erase(Ledger::iterator it);

    HandshakeRateLimiter rate_;
    HandshakeBudget handshakes_;
    HandshakeBudget recognitions_;
    TokenBucket refusals_;
    Ledger held_;
    Holdings byAddress_;
    std::uint64_t nextOrder_ = 0;
    std::size_t pendingXXCap_;
};

} // namespace druvel::transport
