#include "transport/HandshakeAdmission.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace druvel::transport {

namespace {

// Units a second over the allowance, plus the burst, as a table size between `least` and `most`.
std::size_t sizedFrom(double unitsOverAllowance, std::size_t least, std::size_t most) {
    return static_cast<std::size_t>(std::clamp(std::ceil(unitsOverAllowance), static_cast<double>(least),
                                               static_cast<double>(most)));
}

} // namespace

HandshakeAdmission::HandshakeAdmission(std::size_t ratePerSecond, Budgets budgets)
    : rate_(ratePerSecond, rateWindow, maxRateEndpoints),
      handshakes_(budgets.handshakesPerSecond, budgetBurst, maxShareAddresses),
      recognitions_(budgets.recognitionsPerSecond, budgetBurst, maxShareAddresses),
      answersToOthers_(budgets.answersToOthersPerSecond, budgetBurst, maxAnswerShareGroups,
                       HandshakeBudget::Reserve::forGroupsWithinTheLevel),
      refusals_(TokenBucket::full(budgets.refusalsPerSecond, budgetBurst)),
      retries_(TokenBucket::full(budgets.retriesPerSecond, budgetBurst)),
      pendingXXCap_(sizedFrom(budgets.handshakesPerSecond * static_cast<double>(completionAllowance) / 1e6 +
                                  TokenBucket::burstUnits(budgets.handshakesPerSecond, budgetBurst),
                              maxPendingPerAddress, maxPendingHandshakes / 2)),
      heldHandshakeCap_(sizedFrom((budgets.handshakesPerSecond + budgets.recognitionsPerSecond) *
                                          static_cast<double>(completionAllowance) / 1e6 +
                                      TokenBucket::burstUnits(budgets.handshakesPerSecond, budgetBurst) +
                                      TokenBucket::burstUnits(budgets.recognitionsPerSecond, budgetBurst),
                                  maxPendingPerAddress, maxPendingHandshakes)) {}

bool HandshakeAdmission::isPlausibleFirstMessage(const PacketCodec::HandshakeView& envelope) {
    const std::size_t shortest = envelope.pattern == protocol::HandshakePattern::ik ? minFirstMessageIK : minFirstMessageXX;
    return envelope.messageIndex == 0 && envelope.receiverIndex == 0 && envelope.senderIndex != 0 &&
           envelope.noiseMessage.size() >= shortest && envelope.message.size() <= maxFirstMessageSize;
}

ShareKey HandshakeAdmission::shareKey(std::string_view sourceAddress) {
    std::string_view text = sourceAddress;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    const std::size_t percent = text.find('%');
    const std::string_view scope = percent == std::string_view::npos ? std::string_view{} : text.substr(percent);
    const std::string_view bare = text.substr(0, percent);
    in6_addr address{};
    if (bare.find(':') == std::string_view::npos || ::inet_pton(AF_INET6, std::string(bare).c_str(), &address) != 1) {
        return ShareKey{std::string(text), std::string(text)};
    }
    // Everything past the /64 is the sender's own choice. A link-local prefix names a network only
    // together with the interface it was heard on.
    const bool isLinkLocal = address.s6_addr[0] == 0xfe && (address.s6_addr[1] & 0xc0) == 0x80;
    std::fill(std::begin(address.s6_addr) + 8, std::end(address.s6_addr), std::uint8_t{0});
    std::array<char, INET6_ADDRSTRLEN> prefix{};
    if (::inet_ntop(AF_INET6, &address, prefix.data(), prefix.size()) == nullptr) {
        return ShareKey{std::string(text), std::string(text)};
    }
    std::string group = std::string(prefix.data()) + "/64";
    if (isLinkLocal) {
        group += scope;
    }
    return ShareKey{std::move(group), std::string(text)};
}

ShareKey HandshakeAdmission::answerShareKey(std::string_view sourceAddress) {
    ShareKey key = shareKey(sourceAddress);
    in_addr address{};
    if (key.group != key.address || ::inet_pton(AF_INET, key.address.c_str(), &address) != 1) {
        return key;
    }
    const std::uint32_t network = ntohl(address.s_addr) & 0xffffff00u;
    key.group = std::to_string(network >> 24) + "." + std::to_string((network >> 16) & 0xff) + "." +
                std::to_string((network >> 8) & 0xff) + ".0/24";
    return key;
}

bool HandshakeAdmission::admitFirstMessage(protocol::HandshakePattern pattern, const std::string& endpoint,
                                           const std::string& address, std::uint64_t now) {
    if (!rate_.admit(endpoint, now)) {
        return false;
    }
    const ShareKey key = shareKey(address);
    return (pattern == protocol::HandshakePattern::ik && recognitions_.take(key, now)) || handshakes_.take(key, now);
}

bool HandshakeAdmission::admitRepeat(const std::string& endpoint, const std::string& address, bool toAnsweredEndpoint,
                                     std::size_t datagrams, std::uint64_t now) {
    if (!rate_.admit(endpoint, now)) {
        return false;
    }
    return toAnsweredEndpoint || answersToOthers_.take(answerShareKey(address), now, static_cast<double>(datagrams));
}

const HandshakeAdmission::Order::value_type* HandshakeAdmission::oldestIfOld(const Order& order,
                                                                          std::uint64_t now) const {
    if (order.empty() || !isOld(heldAt(order), now)) {
        return nullptr;
    }
    return &*order.begin();
}

void HandshakeAdmission::trimOldest(const Order* order, std::size_t most, std::uint64_t now, const Evict& evict) {
    // `order` may go away with its last entry: its size is read only while it has more than `most`.
    while (order != nullptr && order->size() > most) {
        const auto* oldest = oldestIfOld(*order, now);
        if (oldest == nullptr) {
            return;
        }
        const bool last = order->size() == 1;
        evictHeld(oldest->second, evict);
        if (last) {
            return;
        }
    }
}

template <typename OrderOf>
std::optional<std::uint32_t> HandshakeAdmission::busiestOldest(const Ranking& ranking, OrderOf orderOf,
                                                               const Order& all, std::uint64_t now) const {
    if (!ranking.empty()) {
        if (const Order* busiest = orderOf(std::get<2>(*ranking.rbegin()))) {
            if (const auto* oldest = oldestIfOld(*busiest, now)) {
                return oldest->second;
            }
        }
    }
    if (const auto* oldest = oldestIfOld(all, now)) {
        return oldest->second;
    }
    return std::nullopt;
}

bool HandshakeAdmission::makeRoom(Kind kind, const std::string& address, std::string_view peer, std::uint64_t now,
                                  const IsPairing& isPairing, const Evict& evict) {
    const auto find = [](const auto& table, const auto& key) -> const Order* {
        const auto it = table.find(key);
        return it == table.end() ? nullptr : &it->second;
    };
    // 5a: the held handshakes of both kinds, the oldest unconfirmed IK first, then the oldest pending
    // XX, each only once it is old enough.
    const auto roomAmongHandshakes = [&] {
        while (heldCount(Kind::pendingXX) + heldCount(Kind::unconfirmedIK) >= heldHandshakeCap_) {
            const auto* oldest = oldestIfOld(byKind_[index(Kind::unconfirmedIK)], now);
            if (oldest == nullptr) {
                oldest = oldestIfOld(byKind_[index(Kind::pendingXX)], now);
            }
            if (oldest == nullptr) {
                return false;
            }
            evictHeld(oldest->second, evict);
        }
        return true;
    };

    switch (kind) {
    case Kind::unconfirmedIK: {
        if (!roomAmongHandshakes()) {
            return false;
        }
        // 5b: never refuses; only the old of the key make room.
        const std::string key(peer);
        trimOldest(find(byKeyAndAddress_, KeyAndAddress{key, address}), maxUnconfirmedPerKeyAndAddress - 1, now, evict);
        trimKey(key, maxUnconfirmedPerKey - 1, now, evict);
        return true;
    }
    case Kind::pendingXX:
        // 5c: never refuses; only the address's own old make room.
        trimOldest(find(byAddress_, AddressKey{Kind::pendingXX, address}), maxPendingPerAddress - 1, now, evict);
        // 5d, then 5a: each evicts only what is old, so a refusal further on has taken only that.
        while (heldCount(Kind::pendingXX) >= pendingXXCap_) {
            const auto victim = busiestOldest(
                pendingXXRanking_, [&](const std::string& a) { return find(byAddress_, AddressKey{Kind::pendingXX, a}); },
                byKind_[index(Kind::pendingXX)], now);
            if (!victim) {
                return false;
            }
            evictHeld(*victim, evict);
        }
        return roomAmongHandshakes();
    case Kind::unpairedSession: {
        // A handful of sessions: each choice looks at them all. Those in which pairing has begun go
        // last; then the address that holds the most (5e) and the oldest.
        const auto pick = [&](const Order& among, bool byHoldings) {
            std::optional<std::tuple<bool, std::int64_t, std::uint64_t, std::uint32_t>> best;
            for (const auto& [order, localIndex] : among) {
                const Held& h = held_.at(localIndex);
                const auto holdings = byHoldings ? -static_cast<std::int64_t>(heldCount(Kind::unpairedSession, h.address)) : 0;
                const auto rank = std::tuple{isPairing(localIndex), holdings, order, localIndex};
                if (!best || rank < *best) {
                    best = rank;
                }
            }
            return std::get<3>(*best);
        };
        while (heldCount(Kind::unpairedSession) >= maxUnpaired) { // 5e
            evictHeld(pick(byKind_[index(Kind::unpairedSession)], true), evict);
        }
        while (const Order* own = find(byAddress_, AddressKey{Kind::unpairedSession, address})) { // 5f
            if (own->size() < maxUnpairedSessionsPerAddress) {
                break;
            }
            evictHeld(pick(*own, false), evict);
        }
        return true;
    }
    }
    return true;
}

void HandshakeAdmission::trimKey(const std::string& key, std::size_t most, std::uint64_t now, const Evict& evict) {
    for (auto ofKey = byKey_.find(key); ofKey != byKey_.end() && ofKey->second.size() > most; ofKey = byKey_.find(key)) {
        const auto victim = busiestOldest(
            keyRankings_.at(key),
            [&](const std::string& a) -> const Order* {
                const auto it = byKeyAndAddress_.find(KeyAndAddress{key, a});
                return it == byKeyAndAddress_.end() ? nullptr : &it->second;
            },
            ofKey->second, now);
        if (!victim) {
            return;
        }
        evictHeld(*victim, evict);
    }
}

void HandshakeAdmission::trimOld(std::uint64_t now, const Evict& evict) {
    // Once a second: a look at each key, key and address, and address that holds handshakes.
    const auto over = [](const auto& table, std::size_t cap) {
        std::vector<typename std::decay_t<decltype(table)>::key_type> keys;
        for (const auto& [key, order] : table) {
            if (order.size() > cap) {
                keys.push_back(key);
            }
        }
        return keys;
    };
    const auto find = [](const auto& table, const auto& key) -> const Order* {
        const auto it = table.find(key);
        return it == table.end() ? nullptr : &it->second;
    };
    for (const auto& key : over(byKeyAndAddress_, maxUnconfirmedPerKeyAndAddress)) {
        trimOldest(find(byKeyAndAddress_, key), maxUnconfirmedPerKeyAndAddress, now, evict);
    }
    for (const auto& key : over(byKey_, maxUnconfirmedPerKey)) {
        trimKey(key, maxUnconfirmedPerKey, now, evict);
    }
    for (const auto& key : over(byAddress_, maxPendingPerAddress)) {
        if (key.first == Kind::pendingXX) {
            trimOldest(find(byAddress_, key), maxPendingPerAddress, now, evict);
        }
    }
}

void HandshakeAdmission::evictHeld(std::uint32_t localIndex, const Evict& evict) {
    const auto it = held_.find(localIndex);
    const Kind kind = it->second.kind;
    erase(it);
    evict(localIndex, kind);
}

HandshakeAdmission::Rank HandshakeAdmission::rankOf(const Order* order, const std::string& holder) {
    if (order == nullptr || order->empty()) {
        return std::nullopt;
    }
    return Ranking::value_type{order->size(), ~order->begin()->first, holder};
}

void HandshakeAdmission::rerank(Ranking& ranking, const Rank& before, const Rank& after) {
    if (before) {
        ranking.erase(*before);
    }
    if (after) {
        ranking.insert(*after);
    }
}

void HandshakeAdmission::hold(std::uint32_t localIndex, Kind kind, std::string address, std::string peer,
                              std::uint64_t now) {
    release(localIndex);
    const std::uint64_t order = nextOrder_++;
    byKind_[index(kind)].emplace(order, localIndex);
    Order& ofAddress = byAddress_[AddressKey{kind, address}];
    const Rank addressBefore = rankOf(&ofAddress, address);
    ofAddress.emplace(order, localIndex);
    if (kind == Kind::pendingXX) {
        rerank(pendingXXRanking_, addressBefore, rankOf(&ofAddress, address));
    } else if (kind == Kind::unconfirmedIK) {
        byKey_[peer].emplace(order, localIndex);
        Order& ofKeyAndAddress = byKeyAndAddress_[KeyAndAddress{peer, address}];
        const Rank before = rankOf(&ofKeyAndAddress, address);
        ofKeyAndAddress.emplace(order, localIndex);
        rerank(keyRankings_[peer], before, rankOf(&ofKeyAndAddress, address));
    }
    held_.emplace(localIndex, Held{kind, std::move(address), std::move(peer), order, now});
}

void HandshakeAdmission::release(std::uint32_t localIndex) {
    if (const auto it = held_.find(localIndex); it != held_.end()) {
        erase(it);
    }
}

void HandshakeAdmission::releaseAll() {
    held_.clear();
    for (Order& order : byKind_) {
        order.clear();
    }
    byAddress_.clear();
    byKey_.clear();
    byKeyAndAddress_.clear();
    pendingXXRanking_.clear();
    keyRankings_.clear();
}

void HandshakeAdmission::erase(std::unordered_map<std::uint32_t, Held>::iterator it) {
    const Held& h = it->second;
    // Takes the entry out of `table[key]`, and the key out of the table once it holds nothing; the
    // holder's rank before and after.
    const auto leave = [&h](auto& table, const auto& key) {
        const auto found = table.find(key);
        const Rank before = rankOf(&found->second, h.address);
        found->second.erase(h.order);
        const Rank after = rankOf(&found->second, h.address);
        if (found->second.empty()) {
            table.erase(found);
        }
        return std::pair{before, after};
    };
    byKind_[index(h.kind)].erase(h.order);
    const auto [addressBefore, addressAfter] = leave(byAddress_, AddressKey{h.kind, h.address});
    if (h.kind == Kind::pendingXX) {
        rerank(pendingXXRanking_, addressBefore, addressAfter);
    } else if (h.kind == Kind::unconfirmedIK) {
        (void)leave(byKey_, h.peer);
        const auto [before, after] = leave(byKeyAndAddress_, KeyAndAddress{h.peer, h.address});
        const auto ranking = keyRankings_.find(h.peer);
        rerank(ranking->second, before, after);
        if (ranking->second.empty()) {
            keyRankings_.erase(ranking);
        }
    }
    held_.erase(it);
}

std::size_t HandshakeAdmission::heldCount(Kind kind, const std::string& address) const {
    const auto it = byAddress_.find(AddressKey{kind, address});
    return it == byAddress_.end() ? 0 : it->second.size();
}

} // namespace druvel::transport
