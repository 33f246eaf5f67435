#pragma once

#include "transport/TransportSession.h"
#include "transport/TransportSessionDelegate.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace druvel::testsupport {

// Keeps every delegate call of a session, in order; safe to read from another thread.
class RecordingTransportSessionDelegate final : public transport::TransportSessionDelegate {
public:
    struct Lost {
        protocol::FrameNumber frameNumber;
        protocol::StreamID stream;
    };
    struct Frame {
        protocol::EncodedVideoFrame frame;
        transport::FrameReceiveTiming timing;
    };
    using Call = std::variant<transport::TransportState, protocol::SessionMessage, Frame, Lost, transport::TransportStats>;

    void didChangeState(const std::shared_ptr<transport::TransportSession>& session,
                        const transport::TransportState& state) override {
        add(session, state);
    }
    void didReceiveMessage(const std::shared_ptr<transport::TransportSession>& session,
                           const protocol::SessionMessage& message) override {
        add(session, message);
        if (onMessage) {
            onMessage(session, message);
        }
    }
    void didReceiveVideoFrame(const std::shared_ptr<transport::TransportSession>& session,
                              const protocol::EncodedVideoFrame& frame,
                              const transport::FrameReceiveTiming& timing) override {
        add(session, Frame{frame, timing});
    }
    void didLoseVideoFrame(const std::shared_ptr<transport::TransportSession>& session,
                           protocol::FrameNumber frameNumber, protocol::StreamID stream) override {
        add(session, Lost{frameNumber, stream});
    }
    void didUpdateStats(const std::shared_ptr<transport::TransportSession>& session,
                        const transport::TransportStats& stats) override {
        add(session, stats);
    }

    std::vector<Call> calls() const {
        std::lock_guard guard(lock_);
        return calls_;
    }
    std::vector<transport::TransportState> states() const {
        std::lock_guard guard(lock_);
        std::vector<transport::TransportState> result;
        for (const Call& call : calls_) {
            if (const auto* state = std::get_if<transport::TransportState>(&call)) {
                result.push_back(*state);
            }
        }
        return result;
    }
    std::vector<protocol::SessionMessage> messages() const {
        std::lock_guard guard(lock_);
        std::vector<protocol::SessionMessage> result;
        for (const Call& call : calls_) {
            if (const auto* message = std::get_if<protocol::SessionMessage>(&call)) {
                result.push_back(*message);
            }
        }
        return result;
    }
    // Every call came with this session.
    bool allFrom(const transport::TransportSession* session) const {
        std::lock_guard guard(lock_);
        for (const auto* s : sessions_) {
            if (s != session) {
                return false;
            }
        }
        return true;
    }

    // Runs on the delegate's queue after a message is recorded (to answer it, for example).
    std::function<void(const std::shared_ptr<transport::TransportSession>&, const protocol::SessionMessage&)> onMessage;

private:
    void add(const std::shared_ptr<transport::TransportSession>& session, Call call) {
        std::lock_guard guard(lock_);
        calls_.push_back(std::move(call));
        sessions_.push_back(session.get());
    }

    mutable std::mutex lock_;
    std::vector<Call> calls_;
    std::vector<const transport::TransportSession*> sessions_;
};

} // namespace druvel::testsupport
