#pragma once

#include "platform/SerialQueue.h"
#include "protocol/MonotonicClock.h"
#include "transport/TransportTimer.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace druvel::transport {

// A transport timer as delayed work on a serial queue. Each arm cancels the work posted by the
// previous one and posts new work tagged with a fresh generation, so an expiry that was already on
// its way when the timer was re-armed finds a newer generation and does nothing. The delay is
// computed from the transport clock and clamped to one hour. Cancelling, or destroying the timer,
// makes every posted expiry a no-op.
class SerialQueueTransportTimer final : public TransportTimer {
public:
    SerialQueueTransportTimer(std::shared_ptr<platform::SerialQueue> queue,
                              std::shared_ptr<protocol::MonotonicClock> clock, std::function<void()> handler);
    ~SerialQueueTransportTimer() override;

    SerialQueueTransportTimer(const SerialQueueTransportTimer&) = delete;
    SerialQueueTransportTimer& operator=(const SerialQueueTransportTimer&) = delete;

    void arm(std::uint64_t deadline) override;
    void cancel() override;

    // What an arm at `now` for `deadline` waits, in µs: 0 for a deadline not in the future, at most
    // one hour.
    static std::uint64_t delayFor(std::uint64_t deadline, std::uint64_t now);

private:
    // Shared with the posted expiries, which hold it weakly: once the timer is gone they find nothing.
    struct State {
        std::function<void()> handler;
        std::uint64_t generation = 0;
        bool cancelled = false;
        std::shared_ptr<platform::WorkItem> pending;
    };

    std::shared_ptr<platform::SerialQueue> queue_;
    std::shared_ptr<protocol::MonotonicClock> clock_;
    std::shared_ptr<State> state_;
};

} // namespace druvel::transport
