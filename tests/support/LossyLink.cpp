#include "tests/support/LossyLink.h"

#include "platform/Saturating.h"

#include <algorithm>
#include <utility>

namespace druvel::transport {

namespace {

double clampProbability(double probability) {
    if (!(probability > 0)) {
        return 0; // also NaN
    }
    return std::min(probability, 1.0);
}

} // namespace

LossyLink::LossyLink(LinkProfile profile, std::uint64_t seed) : profile_(std::move(profile)), state_(seed) {}

std::uint64_t LossyLink::nextRandom() {
    state_ += 0x9E3779B97F4A7C15u;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

bool LossyLink::chance(double probability) {
    const double p = clampProbability(probability);
    if (p == 0) {
        return false; // draws nothing, so a profile without an effect leaves the sequence alone
    }
    const double unit = static_cast<double>(nextRandom() >> 11) * 0x1.0p-53; // [0, 1)
    return unit < p;
}

std::uint64_t LossyLink::uniform(std::uint64_t upTo) {
    if (upTo == 0) {
        return 0;
    }
    if (upTo == UINT64_MAX) {
        return nextRandom();
    }
    return nextRandom() % (upTo + 1);
}

std::uint64_t LossyLink::travelTime() {
    std::uint64_t time = platform::saturatingAdd(profile_.delay, uniform(profile_.jitter));
    if (chance(profile_.reorderRate)) {
        ++counters_.reordered;
        time = platform::saturatingAdd(time, profile_.reorderDelay);
    }
    return time;
}

void LossyLink::send(Bytes datagram, std::uint64_t now) {
    ++counters_.sent;

    const bool blackedOut = std::any_of(profile_.blackouts.begin(), profile_.blackouts.end(),
                                        [now](const LinkBlackout& b) { return now >= b.from && now < b.until; });
    if (blackedOut) {
        ++counters_.lostInBlackouts;
        return;
    }

    if (inBurst_) {
        ++counters_.lostInBursts;
        const double length = std::max(profile_.meanBurstLength, 1.0);
        if (chance(1.0 / length)) {
            inBurst_ = false;
        }
        return;
    }
    if (chance(profile_.burstRate)) {
        ++counters_.lostInBursts;
        // A burst of mean length L: after the first loss, each further datagram ends it with 1/L.
        inBurst_ = !chance(1.0 / std::max(profile_.meanBurstLength, 1.0));
        return;
    }
    if (chance(profile_.lossRate)) {
        ++counters_.lost;
        return;
    }

    const bool duplicate = chance(profile_.duplicateRate);
    if (duplicate) {
        ++counters_.duplicated;
        inFlight_.emplace(platform::saturatingAdd(now, travelTime()), datagram);
    }
    inFlight_.emplace(platform::saturatingAdd(now, travelTime()), std::move(datagram));
}

std::vector<LossyLink::Delivery> LossyLink::deliverDue(std::uint64_t now) {
    std::vector<Delivery> due;
    auto it = inFlight_.begin();
    while (it != inFlight_.end() && it->first <= now) {
        due.push_back(Delivery{it->first, std::move(it->second)});
        it = inFlight_.erase(it);
    }
    counters_.delivered += due.size();
    return due;
}

std::optional<std::uint64_t> LossyLink::nextArrivalTime() const {
    if (inFlight_.empty()) {
        return std::nullopt;
    }
    return inFlight_.begin()->first;
}

} // namespace druvel::transport
