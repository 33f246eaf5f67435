#include "tests/support/ScriptedVideoEncoder.h"

#include <utility>

namespace druvel::testsupport {

void ScriptedVideoEncoder::configure(const hostcore::EncoderConfiguration& configuration, protocol::StreamID streamID,
                                     protocol::ConfigurationID configurationID,
                                     std::shared_ptr<hostcore::EncodedFrameHandler> handler) {
    std::lock_guard hold(lock_);
    configurations_.push_back(configuration);
    configurationIDs_.push_back(configurationID);
    if (auto error = std::exchange(configureError_, nullptr)) {
        std::rethrow_exception(error);
    }
    handler_ = std::move(handler);
    configuration_ = configuration;
    streamID_ = streamID;
    configurationID_ = configurationID;
    nextIsKeyframe_ = true;
}

void ScriptedVideoEncoder::encode(const hostcore::CapturedFrame& frame, const hostcore::EncodeOptions& options) {
    std::shared_ptr<hostcore::EncodedFrameHandler> handler;
    protocol::EncodedVideoFrame output;
    {
        std::lock_guard hold(lock_);
        submissions_.push_back({options, frame.captureTime.rawValue, configurationID_});
        if (!handler_ || !configuration_) {
            return;
        }
        const bool ltr = configuration_->enableLongTermReferences && acceptsLongTermReferences_;
        auto& metadata = output.metadata;
        metadata.streamID = streamID_;
        metadata.frameNumber = protocol::FrameNumber{nextFrameNumber_[streamID_.rawValue]++};
        metadata.configurationID = configurationID_;
        metadata.captureTime = frame.captureTime;
        metadata.sourceRect = frame.sourceRect;
        std::uint8_t flags = 0;
        if (options.forceKeyframe || nextIsKeyframe_ || (options.recoverFromLTR && !ltr)) {
            flags |= protocol::VideoFrameFlags::keyframe.rawValue;
            metadata.parameterSets = {druvel::Bytes{0x67}, druvel::Bytes{0x68}};
        } else if (options.recoverFromLTR) {
            flags |= protocol::VideoFrameFlags::ltrRefresh.rawValue;
        }
        if (options.isRefinement) {
            flags |= protocol::VideoFrameFlags::refinement.rawValue;
        }
        if (ltr) {
            flags |= protocol::VideoFrameFlags::ltrFrame.rawValue;
            metadata.ltrToken = nextToken_++;
        }
        metadata.flags = protocol::VideoFrameFlags{flags};
        nextIsKeyframe_ = false;
        output.payload = druvel::Bytes(100, 0xAB);
        if (holdOutput_) {
            held_.push_back(std::move(output));
            return;
        }
        handler = handler_;
    }
    deliver(std::move(handler), std::move(output));
}

void ScriptedVideoEncoder::deliver(std::shared_ptr<hostcore::EncodedFrameHandler> handler,
                                   protocol::EncodedVideoFrame frame) {
    if (!handler) {
        return;
    }
    if (outputQueue_) {
        outputQueue_->post([weak = weak_from_this(), handler, frame = std::move(frame)] {
            if (auto self = weak.lock()) {
                handler->didEncodeFrame(*self, frame);
            }
        });
    } else {
        handler->didEncodeFrame(*this, frame);
    }
}

void ScriptedVideoEncoder::setTargetBitrate(std::uint32_t bitsPerSecond) {
    std::lock_guard hold(lock_);
    bitrates_.push_back(bitsPerSecond);
}

void ScriptedVideoEncoder::invalidate() {
    std::lock_guard hold(lock_);
    ++invalidations_;
    configuration_.reset();
}

void ScriptedVideoEncoder::failNextConfigure(std::exception_ptr error) {
    std::lock_guard hold(lock_);
    configureError_ = std::move(error);
}

void ScriptedVideoEncoder::failEncoding(std::exception_ptr error) {
    std::shared_ptr<hostcore::EncodedFrameHandler> handler;
    {
        std::lock_guard hold(lock_);
        handler = handler_;
    }
    if (handler) {
        handler->didFailEncoding(*this, std::move(error));
    }
}

void ScriptedVideoEncoder::emit(const protocol::EncodedVideoFrame& frame) {
    std::shared_ptr<hostcore::EncodedFrameHandler> handler;
    {
        std::lock_guard hold(lock_);
        handler = handler_;
    }
    deliver(std::move(handler), frame);
}

void ScriptedVideoEncoder::setHoldOutput(bool hold) {
    std::lock_guard guard(lock_);
    holdOutput_ = hold;
}

void ScriptedVideoEncoder::release() {
    std::vector<protocol::EncodedVideoFrame> frames;
    std::shared_ptr<hostcore::EncodedFrameHandler> handler;
    {
        std::lock_guard hold(lock_);
        frames = std::exchange(held_, {});
        handler = handler_;
    }
    for (auto& frame : frames) {
        deliver(handler, std::move(frame));
    }
}

std::vector<hostcore::EncoderConfiguration> ScriptedVideoEncoder::configurations() const {
    std::lock_guard hold(lock_);
    return configurations_;
}

std::vector<protocol::ConfigurationID> ScriptedVideoEncoder::configurationIDs() const {
    std::lock_guard hold(lock_);
    return configurationIDs_;
}

std::vector<ScriptedVideoEncoder::Submission> ScriptedVideoEncoder::submissions() const {
    std::lock_guard hold(lock_);
    return submissions_;
}

std::vector<std::uint32_t> ScriptedVideoEncoder::bitrates() const {
    std::lock_guard hold(lock_);
    return bitrates_;
}

int ScriptedVideoEncoder::invalidations() const {
    std::lock_guard hold(lock_);
    return invalidations_;
}

std::size_t ScriptedVideoEncoder::heldFrames() const {
    std::lock_guard hold(lock_);
    return held_.size();
}

} // namespace druvel::testsupport
