#include "transport/HandshakeBudget.h"

#include <algorithm>
#include <iterator>

namespace druvel::transport {

namespace {

constexpr std::uint64_t second = 1'000'000;

double burstUnits(double perSecond, std::uint64_t burst) {
    return std::max(HandshakeBudget::minimumBurst, perSecond * static_cast<double>(burst) / second);
}

} // namespace

void TokenBucket::refill(std::uint64_t now, double rate) {
    if (now > refilled) {
        tokens = std::min(capacity, tokens + rate * static_cast<double>(now - refilled) / second);
        refilled = now;
    }
}

HandshakeBudget::HandshakeBudget(double perSecond, std::uint64_t burst, std::size_t maxAddresses)
    : perSecond_(perSecond), burst_(burst), maxAddresses_(std::max<std::size_t>(maxAddresses, 1)) {
    host_.perSecond = perSecond;
    host_.capacity = burstUnits(perSecond, burst);
    host_.tokens = host_.capacity;
}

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
    if (it == shares_.end()) {
        if (shares_.size() >= maxAddresses_) {
            shares_.erase(recency_.front());
            recency_.pop_front();
        }
        recency_.push_back(address);
        Share share;
        share.second = second_;
        share.recency = std::prev(recency_.end());
        askingThisSecond_ += 1;
        it = shares_.emplace(address, share).first;
        const double rate = perSecond_ / static_cast<double>(activeAddresses());
        it->second.bucket.capacity = burstUnits(rate, burst_);
        it->second.bucket.tokens = it->second.bucket.capacity;
        it->second.bucket.refilled = now;
    } else {
        recency_.splice(recency_.end(), recency_, it->second.recency);
        if (it->second.second != second_) {
            it->second.second = second_;
            askingThisSecond_ += 1;
        }
    }
    TokenBucket& share = it->second.bucket;
    const double rate = perSecond_ / static_cast<double>(activeAddresses());
    share.capacity = burstUnits(rate, burst_);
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
