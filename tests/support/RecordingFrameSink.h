#pragma once

#include "hostcore/EncodedFrameSink.h"

#include <mutex>
#include <vector>

namespace druvel::testsupport {

// Keeps everything a pipeline delivers; thread-safe.
class RecordingFrameSink final : public hostcore::EncodedFrameSink {
public:
    void sendVideoFrame(const protocol::EncodedVideoFrame& frame) override {
        std::lock_guard hold(lock_);
        frames_.push_back(frame);
    }
    void send(const protocol::SessionMessage& message) override {
        std::lock_guard hold(lock_);
        if (const auto* configuration = std::get_if<protocol::StreamConfiguration>(&message)) {
            configurations_.push_back(*configuration);
        }
        messages_.push_back(message);
    }
    void reportEvent(const hostcore::StreamPipelineEvent& event) override {
        std::lock_guard hold(lock_);
        events_.push_back(event);
    }

    std::vector<protocol::EncodedVideoFrame> frames() const {
        std::lock_guard hold(lock_);
        return frames_;
    }
    std::vector<protocol::StreamConfiguration> configurations() const {
        std::lock_guard hold(lock_);
        return configurations_;
    }
    std::vector<protocol::SessionMessage> messages() const {
        std::lock_guard hold(lock_);
        return messages_;
    }
    std::vector<hostcore::StreamPipelineEvent> events() const {
        std::lock_guard hold(lock_);
        return events_;
    }

private:
    mutable std::mutex lock_;
    std::vector<protocol::EncodedVideoFrame> frames_;
    std::vector<protocol::StreamConfiguration> configurations_;
    std::vector<protocol::SessionMessage> messages_;
    std::vector<hostcore::StreamPipelineEvent> events_;
};

} // namespace druvel::testsupport
