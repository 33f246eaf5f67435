#pragma once

#include <cstdint>

namespace druvel::transport {

// A one-shot deadline timer on the transport queue. Arming again before it fires replaces the
// deadline (it fires once, at the last one); after firing it stays idle until armed again; cancel is
// final. Both operations are called on the executor's queue only.
class TransportTimer {
public:
    // Deadlines further ahead than this fire after this long; the owner re-arms from its handler.
    static constexpr std::uint64_t maxDelay = 3'600'000'000; // µs, one hour

    virtual ~TransportTimer() = default;

    // Fire once at `deadline`, µs of the executor's clock; a deadline not in the future fires as soon
    // as the queue is free. Ignored after cancel.
    virtual void arm(std::uint64_t deadline) = 0;
    // Stop for good. A second cancel does nothing.
    virtual void cancel() = 0;
};

} // namespace druvel::transport
