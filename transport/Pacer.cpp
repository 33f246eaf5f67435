#include "transport/Pacer.h"

#include "platform/Saturating.h"

#include <algorithm>
#include <cmath>

namespace druvel::transport {

namespace {

// A rate of zero, below zero or NaN would stall the budget forever or poison it; pace such a
// rate as the slowest meaningful one instead.
double usableRate(double rate) {
    return rate >= 1 ? rate : 1;
}

} // namespace

Pacer::Pacer(double rate, double burstMicroseconds, std::uint64_t now)
    : rate(rate), lastRefill(now), burstMicroseconds(burstMicroseconds) {}

void Pacer::refill(std::uint64_t now) {
    if (now <= lastRefill) {
        return;
    }
    const double bitsPerSecond = usableRate(rate);
    const double ceiling = std::max(minBurstBytes, bitsPerSecond / 8 * burstMicroseconds / 1000000);
    const double earned = static_cast<double>(now - lastRefill) * bitsPerSecond / 8 / 1000000;
    const double refilled = budget + earned;
    budget = refilled < ceiling ? refilled : ceiling; // a NaN budget comes back as the ceiling
    lastRefill = now;
}

std::uint64_t Pacer::nextSendTime(std::uint64_t now) const {
    if (budget > 0) {
        return now;
    }
    const double wait = std::ceil((1 - budget) * 8 / usableRate(rate) * 1000000);
    return platform::saturatingAdd(now, platform::clampToInteger<std::uint64_t>(wait));
}

} // namespace druvel::transport
