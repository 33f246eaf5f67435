#pragma once

#include "protocol/MonotonicClock.h"
#include "transport/SessionEventSink.h"

#include <cstdint>
#include <memory>

#include <utility>
#include <vector>

namespace druvel::testsupport {

// Keeps every report of a session core, in order.
class RecordingSessionEventSink final : public transport::SessionEventSink {
public:
    struct Frame {
        protocol::EncodedVideoFrame frame;
        transport::FrameReceiveTiming timing;
    };
    struct Lost {
        protocol::FrameNumber frameNumber;
        protocol::StreamID stream;
    };
    struct Stats {
        transport::TransportStats stats;
        transport::TransportDiagnostics diagnostics;
    };

    void reportState(const transport::TransportState& state) override {
        states.push_back(state);
        stateTimes.push_back(clock ? clock->now() : 0);
    }
    void reportMessage(const protocol::SessionMessage& message) override { messages.push_back(message); }
    void reportVideoFrame(const protocol::EncodedVideoFrame& frame, const transport::FrameReceiveTiming& timing) override {
        frames.push_back(Frame{frame, timing});
    }
    void reportLostFrame(protocol::FrameNumber frameNumber, protocol::StreamID stream) override {
        lost.push_back(Lost{frameNumber, stream});
    }
    void reportStats(const transport::TransportStats& s, const transport::TransportDiagnostics& diagnostics) override {
        stats.push_back(Stats{s, diagnostics});
    }

    // When set, the time of every state report is kept in stateTimes.
    std::shared_ptr<protocol::MonotonicClock> clock;
    std::vector<transport::TransportState> states;
    std::vector<std::uint64_t> stateTimes;
    std::vector<protocol::SessionMessage> messages;
    std::vector<Frame> frames;
    std::vector<Lost> lost;
    std::vector<Stats> stats;
};

} // namespace druvel::testsupport
