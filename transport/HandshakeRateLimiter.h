#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace druvel::transport {

// How many first handshake messages each key (the host keys by remote endpoint) sent within the last
// window, for the host's handshake rate limit. A key over its own rate is refused; a full table is
// never a reason to refuse anyone: keys quiet for a whole window are dropped first, and if every key is
// still active, the one that has been quiet the longest makes room. Memory stays within maxKeys
// lists of at most limit + 1 times each.
class HandshakeRateLimiter {
public:
    HandshakeRateLimiter(std::size_t limit, std::uint64_t window, std::size_t maxKeys);

    // Records an attempt of `key` at `now` (also one that is refused) and answers whether it is
    // within its limit. `now` never goes back.
    bool admit(const std::string& key, std::uint64_t now);
    // Drops the keys whose newest attempt is a window old.
    void prune(std::uint64_t now);

    std::size_t size() const { return keys_.size(); }

private:
    struct Attempts {
        std::vector<std::uint64_t> times; // oldest first
        std::list<const std::string*>::iterator recency;
    };

    std::size_t limit_;
    std::uint64_t window_;
    std::size_t maxKeys_;
    std::unordered_map<std::string, Attempts> keys_;
    // Least recently active first; each points at the key of its entry in keys_ (whose nodes stay
    // where they are).
    std::list<const std::string*> recency_;
};

} // namespace druvel::transport
