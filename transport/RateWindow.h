#pragma once

#include <cstdint>
#include <deque>

namespace druvel::transport {

// A sliding sum over time, kept in fixed-width buckets: amounts added within the last `window`
// microseconds (to bucket granularity). Every rate a session measures is one of these.
struct RateWindow {
    struct Bucket {
        std::uint64_t start = 0; // a multiple of the bucket width
        double sum = 0;
        bool operator==(const Bucket&) const = default;
    };

    std::uint64_t window = 0; // microseconds
    std::uint64_t bucket = 1; // bucket width in microseconds
    std::deque<Bucket> buckets; // oldest first

    RateWindow() = default;
    // A bucket width of 0 is taken as 1 µs.
    RateWindow(std::uint64_t window, std::uint64_t bucket);

    void add(std::uint64_t now, double amount);

    // Drops the buckets that ended before now - window. A bucket counts while
    // start + bucket > now - window.
    void prune(std::uint64_t now);

    double total() const;

    // total() per second of the full window, even while the window is not filled yet. The caller
    // prunes first (and multiplies by 8 when the amounts are bytes and bits are wanted). A window of
    // 0 gives 0.
    double ratePerSecond() const;

    bool operator==(const RateWindow&) const = default;
};

} // namespace druvel::transport
