#include "transport/HandshakeBudget.h"

#include <algorithm>
#include <iterator>

namespace druvel::transport {

namespace {

constexpr std::uint64_t second = 1'000'000;

} // namespace

double TokenBucket::burstUnits(double perSecond, std::uint64_t burst) {
    return std::max(minimumBurst, perSecond * static_cast<double>(burst) / second);
}

TokenBucket TokenBucket::full(double perSecond, std::uint64_t burst) {
    const double capacity = burstUnits(perSecond, burst);
    return TokenBucket{perSecond, capacity, capacity, 0};
}

void TokenBucket::refill(std::uint64_t now, double rate) {
    if (now > refilled) {
        tokens = std::min(capacity, tokens + rate * static_cast<double>(now - refilled) / second);
        refilled = now;
    }
}

HandshakeBudget::HandshakeBudget(double perSecond, std::uint64_t burst, std::size_t maxAddresses)
    : perSecond_(perSecond), burst_(burst), maxAddresses_(std::max<std::size_t>(maxAddresses, 1)),
      host_(TokenBucket::full(perSecond, burst)) {}

void HandshakeBudget::startSecond(std::uint64_t now) {
    const std::uint64_t current = now / second;
    if (current == second_) {
        return;
    }
    askingLastSecond_ = current == second_ + 1 ? askingThisSecond_ : 0;
    askingThisSecond_ = 0;
    second_ = current;
}

std::size_t HandshakeBudget::activeAddresses() const {
    return std::max<std::size_t>({askingThisSecond_, askingLastSecond_, 1});
}

bool HandshakeBudget::take(const std::string& address, std::uint64_t now) {
    startSecond(now);
    auto it = shares_.find(address);
    const bool isNew = it == shares_.end();
    if (isNew) {
        if (shares_.size() >= maxAddresses_) {
            shares_.erase(recency_.front());
            recency_.pop_front();
        }
        recency_.push_back(address);
        it = shares_.emplace(address, Share{{}, second_, std::prev(recency_.end())}).first;
        askingThisSecond_ += 1;
    } else {
        recency_.splice(recency_.end(), recency_, it->second.recency);
        if (it->second.second != second_) {
            it->second.second = second_;
            askingThisSecond_ += 1;
        }
    }
    TokenBucket& share = it->second.bucket;
    const double rate = perSecond_ / static_cast<double>(activeAddresses());
    share.capacity = TokenBucket::burstUnits(rate, burst_);
    if (isNew) {
        share.tokens = share.capacity;
        share.refilled = now;
    }
    share.refill(now, rate);
    host_.refill(now, perSecond_);
    if (share.tokens < 1 || host_.tokens < 1) {
        return false;
    }
    share.tokens -= 1;
    host_.tokens -= 1;
    return true;
}

} // namespace druvel::transport
