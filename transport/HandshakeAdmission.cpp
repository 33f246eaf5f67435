#include "transport/HandshakeAdmission.h"

#include <algorithm>
#include <array>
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
      refusals_(TokenBucket::full(budgets.refusalsPerSecond, budgetBurst)) {}

bool HandshakeAdmission::isPlausibleFirstMessage(protocol::HandshakePattern pattern, std::size_t noiseLength,
                                                 std::size_t datagramSize) {
    const std::size_t shortest = pattern == protocol::HandshakePattern::ik ? minFirstMessageIK : minFirstMessageXX;
    return noiseLength >= shortest && datagramSize <= maxFirstMessageDatagram;
}

std::string HandshakeAdmission::shareKey(std::string_view sourceAddress) {
    std::string_view text = sourceAddress;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    text = text.substr(0, text.find('%'));
    in6_addr address{};
    if (text.find(':') == std::string_view::npos ||
        ::inet_pton(AF_INET6, std::string(text).c_str(), &address) != 1) {
        return std::string(sourceAddress);
    }
    // Everything past the /64 is the sender's own choice.
    std::fill(std::begin(address.s6_addr) + 8, std::end(address.s6_addr), std::uint8_t{0});
    std::array<char, INET6_ADDRSTRLEN> prefix{};
    if (::inet_ntop(AF_INET6, &address, prefix.data(), prefix.size()) == nullptr) {
        return std::string(sourceAddress);
    }
    return std::string(prefix.data()) + "/64";
}

bool HandshakeAdmission::admitFirstMessage(protocol::HandshakePattern pattern, const std::string& endpoint,
                                           const std::string& address, std::uint64_t now) {
    if (!rate_.admit(endpoint, now)) {
        return false;
    }
    const std::string key = shareKey(address);
    return (pattern == protocol::HandshakePattern::ik && recognitions_.take(key, now)) || handshakes_.take(key, now);
}

void HandshakeAdmission::makeRoom(Kind kind, const std::string& address, const IsPairing& isPairing, const Evict& evict) {
    const auto own = [&address](Kind k) { return [&address, k](const Held& h) { return h.kind == k && h.address == address; }; };
    const auto pairing = [&](std::uint32_t index, const Held& h) { return h.kind == Kind::unpairedSession && isPairing(index); };
    const auto holdings = [this](const Held& h) { // more first
        const auto it = unpairedByAddress_.find(h.address);
        return -static_cast<std::int64_t>(it == unpairedByAddress_.end() ? 0 : it->second);
    };

    if (kind != Kind::unpairedSession) { // 5a
        evictDownTo(maxPendingHandshakes, [](const Held& h) { return h.kind != Kind::unpairedSession; },
                    [](std::uint32_t, const Held& h) { return std::pair{h.kind == Kind::pendingXX, h.order}; }, evict);
    }
    if (kind == Kind::pendingXX) {
        evictDownTo(maxPendingPerAddress, own(Kind::pendingXX), [](std::uint32_t, const Held& h) { return h.order; }, evict); // 5b
        evictDownTo(maxUnpaired, [](const Held& h) { return isUnpaired(h.kind); }, // 5c
                    [&](std::uint32_t index, const Held& h) {
                        return std::tuple{h.kind == Kind::unpairedSession, pairing(index, h), holdings(h), h.order};
                    },
                    evict);
    }
    if (kind == Kind::unpairedSession) { // 5d
        evictDownTo(maxUnpairedSessionsPerAddress, own(Kind::unpairedSession),
                    [&](std::uint32_t index, const Held& h) { return std::pair{pairing(index, h), h.order}; }, evict);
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

void HandshakeAdmission::hold(std::uint32_t localIndex, Kind kind, std::string address) {
    release(localIndex);
    if (isUnpaired(kind)) {
        unpairedByAddress_[address] += 1;
    }
    held_.emplace(localIndex, Held{kind, std::move(address), nextOrder_++});
}

void HandshakeAdmission::release(std::uint32_t localIndex) {
    if (const auto it = held_.find(localIndex); it != held_.end()) {
        erase(it);
    }
}

void HandshakeAdmission::releaseAll() {
    held_.clear();
    unpairedByAddress_.clear();
}

void HandshakeAdmission::erase(Ledger::iterator it) {
    if (isUnpaired(it->second.kind)) {
        const auto count = unpairedByAddress_.find(it->second.address);
        if (--count->second == 0) {
            unpairedByAddress_.erase(count);
        }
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
