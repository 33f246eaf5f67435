#include "transport/HandshakeRateLimiter.h"

#include "platform/Saturating.h"

#include <algorithm>
#include <iterator>

namespace druvel::transport {

HandshakeRateLimiter::HandshakeRateLimiter(std::size_t limit, std::uint64_t window, std::size_t maxSources)
    : limit_(limit), window_(window), maxSources_(std::max<std::size_t>(maxSources, 1)) {}

bool HandshakeRateLimiter::admit(const std::string& source, std::uint64_t now) {
    auto it = sources_.find(source);
    if (it == sources_.end()) {
        if (sources_.size() >= maxSources_) {
            prune(now);
        }
        if (sources_.size() >= maxSources_) {
            // Every source is active: the one quiet the longest forgets its attempts.
            sources_.erase(recency_.front());
            recency_.pop_front();
        }
        recency_.push_back(source);
        it = sources_.emplace(source, Source{{}, std::prev(recency_.end())}).first;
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
    // The recency list is in the order of the newest attempts: stop at the first source still active.
    while (!recency_.empty()) {
        const auto it = sources_.find(recency_.front());
        const std::uint64_t newest = it->second.times.empty() ? 0 : it->second.times.back();
        if (now < platform::saturatingAdd(newest, window_)) {
            return;
        }
        sources_.erase(it);
        recency_.pop_front();
    }
}

} // namespace druvel::transport
