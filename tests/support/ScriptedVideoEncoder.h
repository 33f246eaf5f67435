#pragma once

#include "hostcore/VideoEncoding.h"
#include "platform/SerialQueue.h"

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace druvel::testsupport {

// An encoder driven by the test. Every submission yields one output frame with the session's
// identifiers, the next frame number of its stream and flags as a real encoder sets them: keyframe
// when forced or first after configure (and for a recovery when long-term references are not
// accepted), long-term-reference refresh for an accepted recovery, refinement as asked. Output goes
// to the handler at once, or through `outputQueue` when one is set (its own thread in real-thread
// tests), or is held until release() when holdOutput is set.
class ScriptedVideoEncoder final : public hostcore::VideoEncoding,
                                   public std::enable_shared_from_this<ScriptedVideoEncoder> {
public:
    struct Submission {
        hostcore::EncodeOptions options;
        std::uint64_t captureTime = 0;
        protocol::ConfigurationID configurationID;
    };

    explicit ScriptedVideoEncoder(bool acceptsLongTermReferences = true,
                                  std::shared_ptr<platform::SerialQueue> outputQueue = nullptr)
        : acceptsLongTermReferences_(acceptsLongTermReferences), outputQueue_(std::move(outputQueue)) {}

    void configure(const hostcore::EncoderConfiguration& configuration, protocol::StreamID streamID,
                   protocol::ConfigurationID configurationID,
                   std::shared_ptr<hostcore::EncodedFrameHandler> handler) override;
    void encode(const hostcore::CapturedFrame& frame, const hostcore::EncodeOptions& options) override;
    void setTargetBitrate(std::uint32_t bitsPerSecond) override;
    void invalidate() override;

    // The next configure throws this.
    void failNextConfigure(std::exception_ptr error);
    // Reports a failure of the session to the handler, as the encoder's thread would.
    void failEncoding(std::exception_ptr error);
    // Hands a frame of the test's making to the handler.
    void emit(const protocol::EncodedVideoFrame& frame);
    void setHoldOutput(bool hold);
    // Sends the held output, oldest first.
    void release();

    std::vector<hostcore::EncoderConfiguration> configurations() const;
    std::vector<protocol::ConfigurationID> configurationIDs() const;
    std::vector<Submission> submissions() const;
    std::vector<std::uint32_t> bitrates() const;
    int invalidations() const;
    std::size_t heldFrames() const;

private:
    void deliver(std::shared_ptr<hostcore::EncodedFrameHandler> handler, protocol::EncodedVideoFrame frame);

    const bool acceptsLongTermReferences_;
    const std::shared_ptr<platform::SerialQueue> outputQueue_;
    mutable std::mutex lock_;
    std::shared_ptr<hostcore::EncodedFrameHandler> handler_;
    std::optional<hostcore::EncoderConfiguration> configuration_;
    protocol::StreamID streamID_;
    protocol::ConfigurationID configurationID_;
    bool nextIsKeyframe_ = false;
    std::map<std::uint8_t, std::uint32_t> nextFrameNumber_;
    std::uint32_t nextToken_ = 1;
    std::exception_ptr configureError_;
    bool holdOutput_ = false;
    std::vector<protocol::EncodedVideoFrame> held_;
    std::vector<hostcore::EncoderConfiguration> configurations_;
    std::vector<protocol::ConfigurationID> configurationIDs_;
    std::vector<Submission> submissions_;
    std::vector<std::uint32_t> bitrates_;
    int invalidations_ = 0;
};

} // namespace druvel::testsupport
