#pragma once

#include "hostcore/EncodedFrameSink.h"
#include "transport/TransportSession.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace druvel::session {

// The pipeline's output for one session: frames and messages onto the session's transport, layer
// events to the controller. Called from the encoder's thread and the pipeline's queues; teardown
// deactivates it from the controller queue, after which everything handed to it is dropped. The
// lock guards only the state; the transport and the event closure are called after releasing it.
class HostSessionFrameSink final : public hostcore::EncodedFrameSink {
public:
    struct State {
        bool active = true;
        std::uint64_t framesSent = 0;   // frames handed on, whatever the transport later does
        std::uint64_t bytesSent = 0;    // their payload bytes
    };

    HostSessionFrameSink(std::shared_ptr<transport::TransportSession> transport,
                         std::function<void(const hostcore::StreamPipelineEvent&)> onEvent);

    void sendVideoFrame(const protocol::EncodedVideoFrame& frame) override;
    void send(const protocol::SessionMessage& message) override;
    void reportEvent(const hostcore::StreamPipelineEvent& event) override;

    void deactivate();
    std::uint64_t framesSent() const;
    State state() const;

private:
    bool isActive() const;

    std::shared_ptr<transport::TransportSession> transport_;
    std::function<void(const hostcore::StreamPipelineEvent&)> onEvent_;
    mutable std::mutex mutex_;
    State state_;
};

} // namespace druvel::session
