#pragma once

#include "platform/Bytes.h"
#include "protocol/MonotonicClock.h"
#include "transport/DatagramPath.h"

#include <cstdint>
#include <memory>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace druvel::testsupport {

// A datagram path that records what is sent on it and optionally hands each datagram on (to a
// simulated link). It tracks flushes, so the session core's close packets show up as flush-tracked.
class FakeDatagramPath final : public transport::FlushingDatagramPath {
public:
    struct Sent {
        Bytes datagram;
        bool flushTracked = false;
        std::uint64_t time = 0; // of the clock given with setClock, else 0
    };

    using Forward = std::function<void(const Bytes& datagram)>;

    explicit FakeDatagramPath(std::string description = "fake", Forward forward = {})
        : description_(std::move(description)), forward_(std::move(forward)) {}

    std::string endpointDescription() const override { return description_; }
    void send(ByteView datagram) override { record(datagram, false); }
    void sendTrackingFlush(ByteView datagram) override { record(datagram, true); }

    void setForward(Forward forward) { forward_ = std::move(forward); }
    void setClock(std::shared_ptr<protocol::MonotonicClock> clock) { clock_ = std::move(clock); }

    std::vector<Sent> sent;

    // The datagrams sent so far, without the flush flag.
    std::vector<Bytes> datagrams() const {
        std::vector<Bytes> result;
        for (const Sent& s : sent) {
            result.push_back(s.datagram);
        }
        return result;
    }

private:
    void record(ByteView datagram, bool flushTracked) {
        sent.push_back(Sent{Bytes(datagram.begin(), datagram.end()), flushTracked, clock_ ? clock_->now() : 0});
        if (forward_) {
            forward_(sent.back().datagram);
        }
    }

    std::string description_;
    Forward forward_;
    std::shared_ptr<protocol::MonotonicClock> clock_;
};

} // namespace druvel::testsupport
