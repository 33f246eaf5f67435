#pragma once

#include <cstdint>

namespace druvel::transport {

// Token bucket that spaces video packets. The budget refills at `rate` and may be saved up to the
// bytes of `burstMicroseconds` of sending, never less than `minBurstBytes`; sending may drive it
// below zero, and the next packet then waits until it is back at one byte.
struct Pacer {
    // Two full datagrams of 1232 bytes.
    static constexpr double defaultMinBurstBytes = 2464;

    double rate = 0; // bits per second; below 1 b/s (or NaN) it paces as 1 b/s
    double budget = defaultMinBurstBytes; // bytes that may be sent now
    std::uint64_t lastRefill = 0; // microseconds
    double burstMicroseconds = 0;
    double minBurstBytes = defaultMinBurstBytes;

    Pacer() = default;
    // A pacer that starts now with room for two datagrams.
    Pacer(double rate, double burstMicroseconds, std::uint64_t now);

    void refill(std::uint64_t now);
    void consume(double bytes) { budget -= bytes; }

    // now while there is budget, else the time at which the budget is back at one byte.
    std::uint64_t nextSendTime(std::uint64_t now) const;

    bool operator==(const Pacer&) const = default;
};

} // namespace druvel::transport
