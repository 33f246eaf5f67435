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

HandshakeAdmission::HandshakeAdmission(std::size_t ratePerSecond, Budgets budgets)
    : rate_(ratePerSecond, rateWindow, maxRateEndpoints),
      handshakes_(budgets.handshakesPerSecond, budgetBurst, maxShareAddresses),
      recognitions_(budgets.recognitionsPerSecond, budgetBurst, maxShareAddresses),
      refusals_(TokenBucket::full(budgets.refusalsPerSecond, budgetBurst)),
      pendingXXCap_(static_cast<std::size_t>(std::clamp(
          std::ceil(budgets.handshakesPerSecond * static_cast<double>(pendingXXLife) / 1e6 +
                    TokenBucket::burstUnits(budgets.handshakesPerSecond, budgetBurst)),
          double{maxPendingPerAddress}, double{maxPendingHandshakes}))) {}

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

void HandshakeAdmission::makeRoom(Kind kind, const std::string& address, std::string_view peer, std::uint64_t now,
                                  const IsPairing& isPairing, const Evict& evict) {
    const auto own = [&address](Kind k) { return [&address, k](const Held& h) { return h.kind == k && h.address == address; }; };
    const auto only = [](Kind k) { return [k](const Held& h) { return h.kind == k; }; };
    const auto pairing = [&](std::uint32_t index, const Held& h) { return h.kind == Kind::unpairedSession && isPairing(index); };
    const auto oldest = [](std::uint32_t, const Held& h) { return h.order; };

    if (kind != Kind::unpairedSession) { // 5a
        evictDownTo(maxPendingHandshakes, [](const Held& h) { return h.kind != Kind::unpairedSession; },
                    [](std::uint32_t, const Held& h) { return std::pair{h.kind == Kind::pendingXX, h.order}; }, evict);
    }
    switch (kind) {
    case Kind::unconfirmedIK:
        evictDownTo(maxUnconfirmedPerKeyAndAddress, // 5b
                    [&](const Held& h) { return h.kind == Kind::unconfirmedIK && h.peer == peer && h.address == address; },
                    oldest, evict);
        evictDownTo(maxUnconfirmedPerKey, [peer](const Held& h) { return h.kind == Kind::unconfirmedIK && h.peer == peer; },
                    [&](std::uint32_t, const Held& h) { return std::pair{-holdings(h), h.order}; }, evict);
        break;
    case Kind::pendingXX:
        evictDownTo(maxPendingPerAddress, own(Kind::pendingXX), oldest, evict); // 5c
        evictDownTo(pendingXXCap_, only(Kind::pendingXX), // 5d
                    [&](std::uint32_t, const Held& h) {
                        const bool young = now < h.created + pendingXXLife;
                        return std::tuple{young, -holdings(h), h.order};
                    },
                    evict);
        break;
    case Kind::unpairedSession:
        evictDownTo(maxUnpaired, only(Kind::unpairedSession), // 5e
                    [&](std::uint32_t index, const Held& h) { return std::tuple{pairing(index, h), -holdings(h), h.order}; },
                    evict);
        evictDownTo(maxUnpairedSessionsPerAddress, own(Kind::unpairedSession), // 5f
                    [&](std::uint32_t index, const Held& h) { return std::pair{pairing(index, h), h.order}; }, evict);
        break;
    }
}

template <typename IsCandidate, typename Rank>
void HandshakeAdmission::evictDownTo(std::size_t cap, IsCandidate isCandidate, Rank rank, const Evict& evict) {
    for (;;) {
        std::size_t candidates = 0;
        auto victim = held_.end();
        for (auto it = held_.begin(); it != held_.end(); ++it) {
            if (!isCandidate(it->second)) {
                continue;
            }
            candidates += 1;
            if (victim == held_.end() || rank(it->first, it->second) < rank(victim->first, victim->second)) {
                victim = it;
            }
        }
        if (candidates < cap || victim == held_.end()) {
            return;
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
}

void HandshakeAdmission::erase(Ledger::iterator it) {
    const auto count = it->second.holdings;
    if (--count->second == 0) {
        byAddress_.erase(count);
    }
    held_.erase(it);
}
std::size_t HandshakeAdmission::heldCount(Kind kind) const {
    return static_cast<std::size_t>(
        std::count_if(held_.begin(), held_.end(), [&](const auto& entry) { return entry.second.kind == kind; }));
}

std::size_t HandshakeAdmission::heldCount(Kind kind, const std::string& address) const {
    return static_cast<std::size_t>(std::count_if(held_.begin(), held_.end(), [&](const auto& entry) {
        return entry.second.kind == kind && entry.second.address == address;
    }));
}

} // namespace druvel::transport
