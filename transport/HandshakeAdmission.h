#pragma once

#include "protocol/HandshakeEnvelope.h"
#include "transport/PacketCodec.h"
#include "transport/HandshakeBudget.h"
#include "transport/HandshakeRateLimiter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace druvel::transport {

// The units a second of rules 2 to 4, 6 and 7 below (tests of the caps lift them).
struct HandshakeWorkBudgets {
    double handshakesPerSecond = 1000;
    double recognitionsPerSecond = 2500;
    double refusalsPerSecond = 50;
    double retriesPerSecond = 500;
    double answersToOthersPerSecond = 1000; // datagrams
};

// Who gets a first handshake message answered, how much handshake work the host does a second, and
// what gives way when the handshake tables are full: the host engine asks it before it makes a path,
// before it answers and before it holds anything a stranger can make, and tells it what it holds and
// lets go. The engine keeps the Noise states and the sessions; this keeps the windows, the budgets
// and the ledger of held handshake state by local index.
//
// 0. Cheap checks first. A first message whose Noise message is shorter than its pattern's first
//    message (XX 32 bytes, IK 96) or whose message (envelope and Noise message) exceeds
//    maxFirstMessageSize is dropped and counted before any path, window entry or Noise state exists.
//    Bytes a datagram carries after the message are ignored here as everywhere else: the host reads a
//    first message, and knows it again, by the parsed envelope's `message` alone (PacketCodec), which
//    the engine takes once where the datagram comes in and hands to the reply cache, the memory of
//    answered ephemeral keys and these rules.
// 1. Rate, per endpoint (address and port). Every new first message, and every repeat of one that the
//    reply cache holds an answer to, counts in its endpoint's one-second window, refused ones too; over
//    `ratePerSecond` the endpoint gets the retry datagram (within rule 6), the one answer ever given
//    for lack of capacity. Not per address: anyone can put a device's address on datagrams from other ports, and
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
//    5, which within the budgets always finds room. A recorded first message played back is not read at all: the engine
//    remembers the ephemeral keys it answered (EphemeralKeyMemory) and drops a first message that
//    brings one back once its reply has left the reply cache, before any path or budget.
// 5. Room among the old. Held handshake state gives way only once it is completionAllowance old:
//    the time a phone needs to complete a handshake the host answered. A phone whose last message is
//    lost sends it again 250 ms plus a round trip after the first, so it reaches the host 250 ms plus
//    two round trips after the answer left: 750 ms covers Wi-Fi round trips of up to 250 ms. Both
//    indexes of a handshake travel in clear, and anyone on the phone's network can replay its first
//    messages, so nothing that arrives after the phone's answer may take its place before the phone
//    could have used it; and nothing that fails to authenticate lets go of anything (the engine
//    reads on the held state, which a failed read leaves as it was). The tables are sized from the budgets times
//    that allowance, so that within the budgets a full table always holds something that old: a
//    later arrival finds room among the old, and only beyond the budgets (tests that lift them) gets
//    the retry datagram, the same answer as for lack of budget. At each cap, the one that goes:
//    a. pending XX plus unconfirmed IK at heldHandshakeCap (the answer and recognition rates of
//       rules 2 and 4 over completionAllowance, plus their bursts, at most maxPendingHandshakes): the
//       oldest unconfirmed IK that is old enough, else the oldest pending XX that is;
//    b. unconfirmed IK of one paired key from one address at maxUnconfirmedPerKeyAndAddress: that
//       address's own oldest of the key that is old enough; of one paired key in all at
//       maxUnconfirmedPerKey: the oldest of the address that holds the most of the key when it is old
//       enough, else the key's oldest when it is. These caps never refuse: young handshakes of a key may exceed them, as many as the
//       budgets answer within the allowance, and the pruning pass once a second trims the old ones
//       back to the caps. A smaller table per key that refused would let recordings played faster
//       than a few a second keep the phone out, and one that let the young go would let them push
//       out the phone's fresh handshake: the phone's newest first message is the oldest of the key
//       until it confirms, a round trip later, and recordings it never had answered (sent while the
//       computer was off, refused during a flood, or any after a restart) are not in the memory of
//       answered keys;
//    c. pending XX of one address at maxPendingPerAddress: that address's own oldest that are old
//       enough. This cap never refuses either: young handshakes of one address may exceed it, as
//       many as the address's share of the budgets answers within the allowance, and the pruning
//       pass trims the old ones back to it. Anyone can put a new phone's address on first messages,
//       and learns the address before the phone tries (its address requests, its service browse):
//       a cap that kept the first few young entries and refused the rest would let five first
//       messages a second hold every place and keep the phone out;
//    d. pending XX at pendingXXCap (the answer rate of rule 2 over completionAllowance plus its
//       burst, at most half of maxPendingHandshakes, so that XX alone never fill the table that
//       paired keys need): the oldest of the address that holds the most (of those that hold as
//       many, the one whose oldest is oldest) when that one is old enough, else the oldest of all
//       when it is;
//    e. unpaired sessions at maxUnpaired: the session of the address that holds the most, oldest
//       first, those in which pairing has begun last;
//    f. unpaired sessions of one address at maxUnpairedSessionsPerAddress: that address's own oldest,
//       those pairing last.
//    Sessions have completed their handshake and always make room (e, f). Addresses, not ports,
//    share out the unpaired state: one address squats only on its own places. Refusals hold nothing
//    here; they live in a bounded part of the reply cache of their own, oldest dropped first.
//    Every choice is made from indexes by age (per kind, per address, per key, and the addresses
//    ranked by what they hold), never by walking the held table: a datagram costs the same whatever
//    is held. Only the few unpaired sessions are looked at one by one.
// 6. Retry datagrams. The retry datagram goes out within retriesPerSecond for the whole host, and a
//    first message beyond it gets no answer at all: under a flood every retry is a send, and toward
//    a spoofed address on the local network a neighbour lookup (a broadcast) too. A phone that gets
//    no answer sends its first message again a quarter of a second later, sooner than a retry would
//    have it wait.
// 7. Answers from the reply cache. A repeat of a first message the host answered, from the endpoint
//    the answer was made for, is that phone's own retransmission: it meets its endpoint's window
//    alone. From any other endpoint (a copier, or the phone itself after a copy of its message reached
//    the host first and was answered) the answer's datagrams are sends to an address that nothing
//    vouches for, as costly as a retry datagram and larger: they draw on answersToOthersPerSecond
//    datagrams a second, a budget shared by group and address as the work budgets are, but with IPv4
//    addresses grouped by /24 (answerShareKey), and with half of the host's burst kept for groups that
//    ask within their fair level (HandshakeBudget::Reserve). Copies from thousands of spoofed sources
//    are byte for byte what the phone sends: nothing but where they come from tells them apart, and
//    an address of its own is worth a share only as long as thousands of others are not each worth
//    one too. Spread over other networks, they split their networks' shares, each network asks far
//    beyond its level and leaves the reserve alone, and the phone's network, which asks now and then,
//    finds its part and the reserve; spoofed from the phone's own network (at most 254 other IPv4
//    addresses), they share that network's part with the phone as the addresses of one /64 do, where
//    an address that asks without pause is not counted apart. Beyond its share an endpoint gets the
//    retry datagram (within rule 6). Copies of one answered message from 20,000 spoofed sources at
//    40,000 a second thus draw at most 1,000 datagrams and 500 retry datagrams a second, not one answer
//    each, and the memory of groups (HandshakeBudget::maxAddresses for a second) must hold them all:
//    sources that each ask less often than once a second are new at every ask, and take from the
//    reserve as the phone does.
//
// What a stranger writes, and why it cannot shut out a phone that comes after it. The host keeps
// nothing keyed by a secret; every table below is keyed by something that travels in clear or that
// the sender picks:
// - The reply cache (TransportHostEngine, HandshakeReplyCache), by the initiator's sender index and
//   the message. A stranger who sends a first message under a phone's index, before the phone or
//   between its sends, has an answer of its own under another message: the phone's message finds no
//   answer but its own, and is a new first message under the budgets like any other. Only the phone's
//   message finds the phone's answer; a copy of it from elsewhere gets that same answer sent
//   elsewhere within rule 7, which leaves the phone's handshake as it was, and when the copy came
//   first, the phone's own send is answered from the cache within rule 7 (its address's part of that
//   budget is its own) and completes the handshake the copy opened: the session goes to whoever
//   proves the keys, on the path its proof came from. Refusals are kept the same way.
// - The memory of answered ephemeral keys (EphemeralKeyMemory), by the ephemeral key in the first
//   message. Only answers to paired keys are remembered, and a phone draws a fresh key for every
//   handshake; a first message is dropped as a recording only when its key was answered and the reply
//   cache holds no answer to its message. What a copier can change in a phone's IK first message and
//   still have it read, byte by byte:
//     * bytes after the Noise message: nothing reads them, and they are no part of the message, so the
//       copy is the phone's message, and the answer it draws is the answer to the phone's own send;
//     * the first 15 bytes (kind, version, pattern, message index, both indexes) are the handshake's
//       prologue, the length field (bytes 15 and 16) sets where the Noise message ends, and the
//       ephemeral key's 32 bytes are hashed as they stand (another encoding of the same point is
//       another key): a change to any of them, or to the sealed static key and payload after them,
//       fails the authentication of the static key, so nothing is answered, held or remembered.
//   So every key remembered is that of a message answered exactly as the phone wrote it, up to the
//   end of its Noise message, and the phone's own send of it finds that answer. An XX first message
//   authenticates nothing, and a copier may change any byte of it and still have it read; but then
//   it is another message, answered as another handshake under another local index, and no XX key
//   is remembered: the phone's own message is a new first message as before.
// - Pending and unconfirmed handshakes, and sessions, by the local index the host drew, which the
//   peer echoes in clear as the receiver index of message 3 and of data packets. Nothing there gives
//   way to a datagram that does not authenticate under that handshake's or session's keys (rule 5,
//   and the engine reads on the held state, which a failed read leaves as it was); and what the
//   newcomer itself is held under is an index the host draws afresh, never one a stranger chose.
// - The rate windows (rule 1) and the flows of the listener, by endpoint (address and port). A phone
//   sends each connection attempt from a port the system picks for it then; a stranger writes only
//   into windows of the endpoints it sends from, and a window lasts a second.
// - The work budgets' shares (rules 2 to 4), by group and address. A stranger on the phone's own
//   address or group spends that address's or group's share, which is the one thing it can take:
//   what a stranger can do there is use up the budgets, never hold a place. How long that delays
//   whom is in the README ("Under a flood").
// - The held handshakes per address and per key (rule 5b, 5c), by source address and initiator key.
//   Neither cap refuses a young handshake; the first to arrive keep nothing from those after them.
//
// The sizes: a read costs two X25519 operations, an answer after it three more (a key pair and two
// agreements), about 45 µs each on one core here. So 2,500 reads, 1,000 answers and 50 refusals a
// second come to some 10,000 operations, under half a core, whatever arrives (a flood of 10,000 IK
// first messages a second from one address costs the transport thread about a third of a core);
// bursts stay within 20 ms of each rate, a few milliseconds of work ahead of a live session's
// packets; and a paired phone is still read at once under 2,000 first messages a second from its own
// address. With the allowance of 750 ms, the pending XX table holds 770 entries and the two kinds
// together 2,695, some 3 MB with their cached replies; the reply cache keeps more answers than that.
// The budgets' tables of addresses hold up to 65,536 each for a second, and rule 7's as many groups:
// some 10 MB each, and only while a flood from so many sources lasts.
// The memory of answered ephemeral keys belongs to whoever makes the listeners, not to one engine,
// so that a restart of the listener does not make every recording new again.
class HandshakeAdmission {
public:
    enum class Kind { pendingXX, unconfirmedIK, unpairedSession };
    // Drops the state held under a local index; the admission has already forgotten it.
    using Evict = std::function<void(std::uint32_t localIndex, Kind kind)>;
    // Whether pairing has begun in the unpaired session under a local index.
    using IsPairing = std::function<bool(std::uint32_t localIndex)>;

    static constexpr std::uint64_t rateWindow = 1'000'000;
    static constexpr std::size_t maxRateEndpoints = 16384;
    // The time a phone needs to complete a handshake the host answered, in µs: nothing held gives
    // way to a later arrival before it is this old (rule 5).
    static constexpr std::uint64_t completionAllowance = 750'000;
    // The most pending XX and unconfirmed IK held, whatever the budgets (rule 5a).
    static constexpr std::size_t maxPendingHandshakes = 4096;
    static constexpr std::size_t maxPendingPerAddress = 4;
    static constexpr std::size_t maxUnconfirmedPerKeyAndAddress = 3;
    static constexpr std::size_t maxUnconfirmedPerKey = 8;
    static constexpr std::size_t maxUnpaired = 16;
    static constexpr std::size_t maxUnpairedSessionsPerAddress = 4;
    // Rule 0: the shortest first messages (empty payloads) and the largest message (envelope and Noise
    // message).
    static constexpr std::size_t minFirstMessageXX = 32; // e
    static constexpr std::size_t minFirstMessageIK = 96; // e, s sealed, an empty payload sealed
    static constexpr std::size_t maxFirstMessageSize = 1232;
    // Rules 2 to 4 and 6: units a second for the whole host, the burst each may come in (µs of its
    // rate), and the groups whose shares are kept.
    using Budgets = HandshakeWorkBudgets;
    static constexpr std::uint64_t budgetBurst = 20'000;
    static constexpr std::size_t maxShareAddresses = 4096;
    // Rule 7 remembers more groups, each for a second after it last asked (HandshakeBudget): the
    // sources of copies from many spoofed addresses that ask again must be known to ask beyond their
    // level, or they would take the part kept for those that ask within it.
    static constexpr std::size_t maxAnswerShareGroups = HandshakeBudget::maxAddresses;

    explicit HandshakeAdmission(std::size_t ratePerSecond, Budgets budgets = {});

    // Rule 0: whether an initiator could have written `envelope` as its first message (no receiver, a
    // sender, a Noise message as long as its pattern's first at least, the message within
    // maxFirstMessageSize).
    static bool isPlausibleFirstMessage(const PacketCodec::HandshakeView& envelope);
    // The group and address an address shares its budgets under: an IPv6 address's /64
    // ("2001:db8:1:2::/64"), a link-local one's with its scope ("fe80::/64%eth0"), any other address
    // as it is; the address itself without brackets. Takes the address as
    // DatagramPath::sourceAddress gives it.
    static ShareKey shareKey(std::string_view sourceAddress);
    // The group and address rule 7 shares its budget under: an IPv4 address's /24 ("192.0.2.0/24"),
    // otherwise as shareKey.
    static ShareKey answerShareKey(std::string_view sourceAddress);

    // Rules 1 and 7 for a repeat whose answer (`datagrams` of them) the reply cache holds, from
    // `endpoint` at `address`; `toAnsweredEndpoint`: the answer was made for this endpoint. Whether the
    // answer is sent again (else the retry datagram).
    bool admitRepeat(const std::string& endpoint, const std::string& address, bool toAnsweredEndpoint,
                     std::size_t datagrams, std::uint64_t now);
    // Rules 1, 4 and 2, in this order, for a new first message: whether it is read and answered
    // (else it gets the retry datagram).
    bool admitFirstMessage(protocol::HandshakePattern pattern, const std::string& endpoint, const std::string& address,
                           std::uint64_t now);
    // Rule 3: whether an IK initiator whose key nobody paired gets the refusal.
    bool admitRefusal(std::uint64_t now) { return refusals_.take(now); }
    // Rule 6: whether a retry datagram may leave now.
    bool admitRetry(std::uint64_t now) { return retries_.take(now); }
    // Rule 5: room for one more of `kind` from `address` at `now`, made by evicting; `peer` is the
    // initiator's static key of an unconfirmed IK (empty otherwise). False when a table is full with
    // nothing there old enough to give way (only beyond the budgets): the newcomer gets the retry
    // datagram. The caps per address and per key never refuse, and sessions always get their room.
    [[nodiscard]] bool makeRoom(Kind kind, const std::string& address, std::string_view peer, std::uint64_t now,
                                const IsPairing& isPairing, const Evict& evict);
    // The pruning pass of rules 5b and 5c: evicts the handshakes at least completionAllowance old
    // beyond the caps per key and per address.
    void trimOld(std::uint64_t now, const Evict& evict);
    void hold(std::uint32_t localIndex, Kind kind, std::string address, std::string peer, std::uint64_t now);
    // Nothing happens for a local index not held.
    void release(std::uint32_t localIndex);
    void releaseAll();
    // Drops the rate windows a whole window old.
    void prune(std::uint64_t now) { rate_.prune(now); }

    std::size_t rateEndpointCount() const { return rate_.size(); }
    std::size_t heldCount(Kind kind) const { return byKind_[index(kind)].size(); }
    std::size_t heldCount(Kind kind, const std::string& address) const;
    // The pending XX table's cap: completionAllowance of the answer rate plus its burst, at most half
    // of maxPendingHandshakes.
    std::size_t pendingXXCap() const { return pendingXXCap_; }
    // The cap of pending XX and unconfirmed IK together: completionAllowance of the answer and
    // recognition rates plus their bursts, at most maxPendingHandshakes.
    std::size_t heldHandshakeCap() const { return heldHandshakeCap_; }

private:
    // Held entries in the order they were held (which is also the order of their times): order ->
    // local index, oldest first.
    using Order = std::map<std::uint64_t, std::uint32_t>;
    // Who holds the most, and among those who hold as many, whose oldest is oldest: (entries held,
    // the complement of its oldest's order, holder), last first.
    using Ranking = std::set<std::tuple<std::size_t, std::uint64_t, std::string>>;
    using AddressKey = std::pair<Kind, std::string>;
    using KeyAndAddress = std::pair<std::string, std::string>;
    struct Held {
        Kind kind;
        std::string address;
        std::string peer; // an unconfirmed IK's initiator key
        std::uint64_t order = 0;
        std::uint64_t created = 0;
    };

    static std::size_t index(Kind kind) { return static_cast<std::size_t>(kind); }
    static bool isOld(const Held& held, std::uint64_t now) { return now >= held.created + completionAllowance; }
    const Held& heldAt(const Order& order) const { return held_.at(order.begin()->second); }
    // The oldest entry of `order` when it is old enough to give way, else null.
    const Order::value_type* oldestIfOld(const Order& order, std::uint64_t now) const;
    // Evicts the oldest of `order` while it holds more than `most` and that one is old enough.
    void trimOldest(const Order* order, std::size_t most, std::uint64_t now, const Evict& evict);
    // The oldest old entry of the holder that holds the most in `ranking` (`orderOf` gives a holder's
    // entries), or else the oldest old entry of `all`; null when neither is old enough.
    template <typename OrderOf>
    std::optional<std::uint32_t> busiestOldest(const Ranking& ranking, OrderOf orderOf, const Order& all,
                                               std::uint64_t now) const;
    // Evicts the unconfirmed IK of `key` while it holds more than `most`, as rule 5b chooses, as long as
    // the one chosen is old enough.
    void trimKey(const std::string& key, std::size_t most, std::uint64_t now, const Evict& evict);
    void evictHeld(std::uint32_t localIndex, const Evict& evict);
    void erase(std::unordered_map<std::uint32_t, Held>::iterator it);
    // Moves `holder` in `ranking` from where its entries `before` put it to where `order` puts it now.
    using Rank = std::optional<Ranking::value_type>;
    static Rank rankOf(const Order* order, const std::string& holder);
    static void rerank(Ranking& ranking, const Rank& before, const Rank& after);

    HandshakeRateLimiter rate_;
    HandshakeBudget handshakes_;
    HandshakeBudget recognitions_;
    HandshakeBudget answersToOthers_;
    TokenBucket refusals_;
    TokenBucket retries_;
    std::unordered_map<std::uint32_t, Held> held_;
    std::array<Order, 3> byKind_;
    std::map<AddressKey, Order> byAddress_;
    std::map<std::string, Order> byKey_; // unconfirmed IK by initiator key
    std::map<KeyAndAddress, Order> byKeyAndAddress_;
    Ranking pendingXXRanking_; // addresses by pending XX held
    std::map<std::string, Ranking> keyRankings_; // per initiator key, addresses by unconfirmed IK held
    std::uint64_t nextOrder_ = 0;
    std::size_t pendingXXCap_;
    std::size_t heldHandshakeCap_;
};

} // namespace druvel::transport
