#include "transport/HandshakeAdmission.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <tuple>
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
      refusals_(TokenBucket::full(budgets.refusalsPerSecond, budgetBurst)),
      pendingXXCap_(sizedFrom(budgets.handshakesPerSecond * static_cast<double>(completionAllowance) / 1e6 +
                                  TokenBucket::burstUnits(budgets.handshakesPerSecond, budgetBurst),
                              maxPendingPerAddress, maxPendingHandshakes / 2)),
      heldHandshakeCap_(sizedFrom((budgets.handshakesPerSecond + budgets.recognitionsPerSecond) *
                                          static_cast<double>(completionAllowance) / 1e6 +
                                      TokenBucket::burstUnits(budgets.handshakesPerSecond, budgetBurst) +
                                      TokenBucket::burstUnits(budgets.recognitionsPerSecond, budgetBurst),
                                  maxPendingPerAddress, maxPendingHandshakes)) {}

bool HandshakeAdmission::isPlausibleFirstMessage(protocol::HandshakePattern pattern, std::size_t noiseLength,
                                                 std::size_t datagramSize) {
    const std::size_t shortest = pattern == protocol::HandshakePattern::ik ? minFirstMessageIK : minFirstMessageXX;
    return noiseLength >= shortest && datagramSize <= maxFirstMessageDatagram;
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

bool HandshakeAdmission::admitFirstMessage(protocol::HandshakePattern pattern, const std::string& endpoint,
                                           const std::string& address, std::uint64_t now) {
    if (!rate_.admit(endpoint, now)) {
        return false;
    }
    const ShareKey key = shareKey(address);
    return (pattern == protocol::HandshakePattern::ik && recognitions_.take(key, now)) || handshakes_.take(key, now);
}

bool HandshakeAdmission::makeRoom(Kind kind, const std::string& address, std::string_view peer, std::uint64_t now,
                                  const IsPairing& isPairing, const Evict& evict) {
    const auto count = [this](Kind k) { return heldByKind_[static_cast<std::size_t>(k)]; };
    const auto own = [&address](Kind k) { return [&address, k](const Held& h) { return h.kind == k && h.address == address; }; };
    const auto only = [](Kind k) { return [k](const Held& h) { return h.kind == k; }; };
    const auto old = [now](const Held& h) { return isOld(h, now); };
    const auto any = [](const Held&) { return true; };
    const auto pairing = [&](std::uint32_t index, const Held& h) { return h.kind == Kind::unpairedSession && isPairing(index); };
    const auto oldest = [](std::uint32_t, const Held& h) { return h.order; };
    // 5a: the held handshakes of both kinds, unconfirmed IK first.
    const auto roomAmongHandshakes = [&] {
        return count(Kind::pendingXX) + count(Kind::unconfirmedIK) < heldHandshakeCap_ ||
               evictDownTo(heldHandshakeCap_ - 1, [](const Held& h) { return h.kind != Kind::unpairedSession; }, old,
                           [](std::uint32_t, const Held& h) { return std::pair{h.kind == Kind::pendingXX, h.order}; },
                           evict);
    };

    switch (kind) {
    case Kind::unconfirmedIK:
        if (!roomAmongHandshakes()) {
            return false;
        }
        // 5b: never refuses; only the old of the key make room.
        if (const auto it = byAddress_.find({Kind::unconfirmedIK, address, std::string(peer)});
            it != byAddress_.end() && it->second >= maxUnconfirmedPerKeyAndAddress) {
            (void)evictDownTo(maxUnconfirmedPerKeyAndAddress - 1,
                              [&](const Held& h) { return h.kind == Kind::unconfirmedIK && h.peer == peer && h.address == address; },
                              old, oldest, evict);
        }
        if (count(Kind::unconfirmedIK) >= maxUnconfirmedPerKey) {
            (void)evictDownTo(maxUnconfirmedPerKey - 1,
                              [peer](const Held& h) { return h.kind == Kind::unconfirmedIK && h.peer == peer; }, old,
                              [&](std::uint32_t, const Held& h) { return std::pair{-holdings(h), h.order}; }, evict);
        }
        return true;
    case Kind::pendingXX:
        // 5c, 5d, then 5a: each evicts only what is old, so a refusal further on has taken only that.
        if (heldCount(Kind::pendingXX, address) >= maxPendingPerAddress &&
            !evictDownTo(maxPendingPerAddress - 1, own(Kind::pendingXX), old, oldest, evict)) {
            return false;
        }
        if (count(Kind::pendingXX) >= pendingXXCap_ &&
            !evictDownTo(pendingXXCap_ - 1, only(Kind::pendingXX), old,
                         [&](std::uint32_t, const Held& h) { return std::pair{-holdings(h), h.order}; }, evict)) {
            return false;
        }
        return roomAmongHandshakes();
    case Kind::unpairedSession:
        (void)evictDownTo(maxUnpaired - 1, only(Kind::unpairedSession), any, // 5e
                          [&](std::uint32_t index, const Held& h) { return std::tuple{pairing(index, h), -holdings(h), h.order}; },
                          evict);
        (void)evictDownTo(maxUnpairedSessionsPerAddress - 1, own(Kind::unpairedSession), any, // 5f
                          [&](std::uint32_t index, const Held& h) { return std::pair{pairing(index, h), h.order}; }, evict);
        return true;
    }
    return true;
}

void HandshakeAdmission::trimOldUnconfirmed(std::uint64_t now, const Evict& evict) {
    // The keys and key-address pairs that hold more than their caps, counted in one pass.
    std::map<std::string, std::size_t> perKey;
    std::map<std::pair<std::string, std::string>, std::size_t> perKeyAndAddress;
    for (const auto& [index, h] : held_) {
        if (h.kind == Kind::unconfirmedIK) {
            perKey[h.peer] += 1;
            perKeyAndAddress[{h.peer, h.address}] += 1;
        }
    }
    const auto old = [now](const Held& h) { return isOld(h, now); };
    for (const auto& entry : perKeyAndAddress) {
        if (entry.second > maxUnconfirmedPerKeyAndAddress) {
            const std::string& peer = entry.first.first;
            const std::string& address = entry.first.second;
            (void)evictDownTo(maxUnconfirmedPerKeyAndAddress,
                              [&](const Held& h) { return h.kind == Kind::unconfirmedIK && h.peer == peer && h.address == address; },
                              old, [](std::uint32_t, const Held& h) { return h.order; }, evict);
        }
    }
    for (const auto& entry : perKey) {
        if (entry.second > maxUnconfirmedPerKey) {
            const std::string& peer = entry.first;
            (void)evictDownTo(maxUnconfirmedPerKey,
                              [&](const Held& h) { return h.kind == Kind::unconfirmedIK && h.peer == peer; }, old,
                              [](std::uint32_t, const Held& h) { return std::pair{-holdings(h), h.order}; }, evict);
        }
    }
}

template <typename IsCandidate, typename MayGo, typename Rank>
bool HandshakeAdmission::evictDownTo(std::size_t most, IsCandidate isCandidate, MayGo mayGo, Rank rank,
                                     const Evict& evict) {
    for (;;) {
        std::size_t candidates = 0;
        auto victim = held_.end();
        for (auto it = held_.begin(); it != held_.end(); ++it) {
            if (!isCandidate(it->second)) {
                continue;
            }
            candidates += 1;
            if (mayGo(it->second) && (victim == held_.end() || rank(it->first, it->second) < rank(victim->first, victim->second))) {
                victim = it;
            }
        }
        if (candidates <= most) {
            return true;
        }
        if (victim == held_.end()) {
            return false;
        }
        const std::uint32_t index = victim->first;
        const Kind kind = victim->second.kind;
        erase(victim);
        evict(index, kind);
    }
}

void HandshakeAdmission::hold(std::uint32_t localIndex, Kind kind, std::string address, std::string peer,
                              std::uint64_t now) {
    release(localIndex);
    const auto holdings = byAddress_.try_emplace({kind, address, peer}, 0).first;
    holdings->second += 1;
    heldByKind_[static_cast<std::size_t>(kind)] += 1;
    held_.emplace(localIndex, Held{kind, std::move(address), std::move(peer), nextOrder_++, now, holdings});
}

void HandshakeAdmission::release(std::uint32_t localIndex) {
    if (const auto it = held_.find(localIndex); it != held_.end()) {
        erase(it);
    }
}

void HandshakeAdmission::releaseAll() {
    held_.clear();
    byAddress_.clear();
    heldByKind_ = {};
}

void HandshakeAdmission::erase(Ledger::iterator it) {
    heldByKind_[static_cast<std::size_t>(it->second.kind)] -= 1;
    const auto count = it->second.holdings;
    if (--count->second == 0) {
        byAddress_.erase(count);
    }
    held_.erase(it);
}

std::size_t HandshakeAdmission::heldCount(Kind kind) const { return heldByKind_[static_cast<std::size_t>(kind)]; }

std::size_t HandshakeAdmission::heldCount(Kind kind, const std::string& address) const {
    // The holdings of one kind from one address, by key: only unconfirmed IK have more than one.
    std::size_t count = 0;
    for (auto it = byAddress_.lower_bound({kind, address, std::string()});
         it != byAddress_.end() && std::get<0>(it->first) == kind && std::get<1>(it->first) == address; ++it) {
        count += it->second;
    }
    return count;
}

} // namespace druvel::transport
