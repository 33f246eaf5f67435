#include "transport/HandshakeRateLimiter.h"

#include "platform/Saturating.h"

#include <algorithm>
#include <iterator>

namespace druvel::transport {

HandshakeRateLimiter::HandshakeRateLimiter(std::size_t limit, std::uint64_t window, std::size_t maxKeys)
    : limit_(limit), window_(window), maxKeys_(std::max<std::size_t>(maxKeys, 1)) {}

bool HandshakeRateLimiter::admit(const std::string& key, std::uint64_t now) {
    auto it = keys_.find(key);
    if (it == keys_.end()) {
        if (keys_.size() >= maxKeys_) {
            prune(now);
        }
        if (keys_.size() >= maxKeys_) {
            // Every key is active: the one quiet the longest forgets its attempts.
            keys_.erase(keys_.find(*recency_.front()));
            recency_.pop_front();
        }
        it = keys_.emplace(key, Attempts{{}, {}}).first;
        recency_.push_back(&it->first);
        it->second.recency = std::prev(recency_.end());
    } else {
        recency_.splice(recency_.end(), recency_, it->second.recency);
    }
    std::vector<std::uint64_t>& times = it->second.times;
    std::erase_if(times, [&](std::uint64_t t) { return !(now < platform::saturatingAdd(t, window_)); });
    times.push_back(now);
    // Beyond limit + 1 times every answer is the same: the list stays bounded under a flood.
    if (times.size() > limit_ + 1) {
        times.erase(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() - (limit_ + 1)));
    }
    return limit_ >= times.size();
}

void HandshakeRateLimiter::prune(std::uint64_t now) {
    // The recency list is in the order of the newest attempts: stop at the first key still active.
    while (!recency_.empty()) {
        const auto it = keys_.find(*recency_.front());
        const std::uint64_t newest = it->second.times.empty() ? 0 : it->second.times.back();
        if (now < platform::saturatingAdd(newest, window_)) {
            return;
        }
        keys_.erase(it);
        recency_.pop_front();
    }
}

} // namespace druvel::transport
