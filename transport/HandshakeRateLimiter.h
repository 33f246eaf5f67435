#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace druvel::transport {

// How many first handshake messages each source address sent within the last window, for the host's
// handshake rate limit. A source over its own rate is refused; a full table is never a reason to refuse
// anyone: sources quiet for a whole window are dropped first, and if every source is still active, the
// one that has been quiet the longest makes room. Memory stays within maxSources lists of at most
// limit + 1 times each.
class HandshakeRateLimiter {
public:
    HandshakeRateLimiter(std::size_t limit, std::uint64_t window, std::size_t maxSources);

    // Records an attempt of `source` at `now` (also one that is refused) and answers whether the source
    // is within its limit. `now` never goes back.
    bool admit(const std::string& source, std::uint64_t now);
    // Drops the sources whose newest attempt is a window old.
    void prune(std::uint64_t now);

    std::size_t size() const { return sources_.size(); }

private:
    struct Source {
        std::vector<std::uint64_t> times; // oldest first
        std::list<std::string>::iterator recency;
    };

    std::size_t limit_;
    std::uint64_t window_;
    std::size_t maxSources_;
    std::unordered_map<std::string, Source> sources_;
    std::list<std::string> recency_; // least recently active first
};

} // namespace druvel::transport
