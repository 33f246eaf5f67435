#pragma once

// One video layer: capture → encoder → sink.
//
// Frames: a captured frame of the plan's size is encoded at once while the layer runs, else held;
// a frame of any other size (left over from an earlier plan) is counted and dropped. Encoder
// output is forwarded only when it carries the current configuration id and output is enabled.
//
// Refinement: after refinementDelayMicroseconds without a new frame the held frame is encoded
// again as a refinement (flag 0x4), refinementCount times one frame interval apart; the first step
// raises the encoder's rate to refinementBitrateBoost × the target (at most twice the maximum), the
// last one, or the next new frame, restores the target.
//
// Keyframe requests: a request within keyframeCoalesceMicroseconds of the last accepted one, or
// while one is pending, is only counted. An accepted one asks the next encode for a recovery from an
// acknowledged long-term reference (long-term references planned, reason unrecoverableLoss, a kept
// acknowledgement not later than the client's last decoded frame) or else for a keyframe. It is
// encoded at once when a frame interval has passed since the last new frame, otherwise at that
// frame's next slot + 2 ms unless a new frame carries it first. At most 16 acknowledgements are kept
// (oldest dropped); a keyframe prunes those before it.
//
// Rate: a rate controller per configuration and allocation; receiver reports move its target,
// which reaches the encoder at once unless a refinement boost runs. An encoder failure re-creates
// the encoder at most once per encoderRecreateHoldoffMicroseconds, with the same configuration id.
//
// Timers: the refinement step and the deferred keyframe, both on the layer's queue, holding the
// layer weakly and remembering the frame generation they were set in. Everything except `Shared`
// lives on the layer's serial queue; the blocking operations hop onto it and call capture between
// those hops.

#include "app/streaming/LayerAllocation.h"
#include "app/streaming/PipelineExecution.h"
#include "app/streaming/PipelineScheduling.h"
#include "app/streaming/RateController.h"
#include "app/streaming/StreamPipelineSettings.h"
#include "app/streaming/StreamPlan.h"
#include "hostcore/CaptureSource.h"
#include "hostcore/EncodedFrameSink.h"
#include "hostcore/TransportFeedback.h"
#include "hostcore/VideoEncoding.h"
#include "protocol/DisplayInfo.h"
#include "protocol/DisplayMessages.h"
#include "protocol/MonotonicClock.h"
#include "protocol/StreamLayer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace druvel::streaming {

// A layer's counters.
struct LayerStatistics {
    std::uint64_t capturedFrames = 0;             // captured with the plan's size
    std::uint64_t droppedMismatchedFrames = 0;    // captured with another size, dropped
    std::uint64_t encodedFrames = 0;              // encoder outputs forwarded
    std::uint64_t refinementFrames = 0;           // of those, flagged refinement
    std::uint64_t keyframes = 0;                  // of those, flagged keyframe
    std::uint64_t recoveryFrames = 0;             // of those, flagged long-term-reference refresh
    std::uint64_t keyframeRequests = 0;           // for this stream while a plan is set
    std::uint64_t coalescedKeyframeRequests = 0;  // of those, answered by an earlier one
    std::uint64_t bytes = 0;                      // payload bytes forwarded
    std::uint32_t targetBitrate = 0;              // the rate controller's target, bits per second
    std::uint64_t configurationsSent = 0;         // stream configurations built

    bool operator==(const LayerStatistics&) const = default;
};

class LayerPipeline final : public std::enable_shared_from_this<LayerPipeline> {
public:
    // Everything a layer is built with.
    struct Parts {
        protocol::StreamLayer layer = protocol::StreamLayer::base;
        protocol::StreamID streamID;
        std::shared_ptr<platform::SerialQueue> queue;
        std::shared_ptr<hostcore::CaptureSource> capture;
        std::shared_ptr<hostcore::VideoEncoding> encoder;
        std::shared_ptr<protocol::MonotonicClock> clock;
        std::shared_ptr<PipelineScheduling> scheduler;
        StreamPipelineSettings settings;
        PipelineLog log;
    };

    static std::shared_ptr<LayerPipeline> make(Parts parts);
    ~LayerPipeline();

    LayerPipeline(const LayerPipeline&) = delete;
    LayerPipeline& operator=(const LayerPipeline&) = delete;

    protocol::StreamLayer layer() const noexcept { return layer_; }
    protocol::StreamID streamID() const noexcept { return streamID_; }
    platform::SerialQueue& queue() const noexcept { return *queue_; }

    // Blocking operations; they hop onto the layer's queue and call capture in between.
    // Sets the sink, configures the encoder, starts capture and announces the layer. Capture and
    // encoder errors reach the caller unchanged; after a capture failure the encoder is invalidated
    // and the sink cleared (a missing permission is reported to the sink first).
    void start(const protocol::DisplayInfo& display, const StreamPlan& plan,
               std::shared_ptr<hostcore::EncodedFrameSink> sink);
    // A new plan: new encoder configuration, capture updated (started again after a capture stop,
    // then layerResumed), layer announced again. On failure the layer stays not running.
    void reconfigure(const protocol::DisplayInfo& display, const StreamPlan& plan);
    // Moves the captured region; encoder and configuration id stay.
    void moveSource(const protocol::DisplayRect& sourceRect);
    // A new frame-rate cap and limit scale; a new rate controller with `target` (else the current
    // target, else the plan's initial bitrate) within the scaled limits.
    void applyAllocation(const LayerAllocation& allocation, std::optional<std::uint32_t> target);
    // Announces the layer inactive, stops forwarding output, then stops.
    void deactivate() noexcept;
    // Stops encoding and capture, invalidates the encoder, clears the sink.
    void stop() noexcept;

    // Message handlers: return at once, the work runs on the layer's queue.
    void requestKeyframe(const protocol::KeyframeRequest& request);
    void acknowledgeLTR(const protocol::LTRAcknowledgement& acknowledgement);
    // The feedback's bandwidth is already scaled to this layer's share.
    void handleReceiverReport(const protocol::ReceiverReport& report, const hostcore::TransportFeedback& feedback);

    // The current target, from any thread.
    std::uint32_t targetBitrate() const;
    LayerStatistics statistics() const;

    // The frame rate the layer captures at: the plan's (60 without a plan) under the cap, at least 1.
    static std::uint16_t effectiveFrameRate(const std::optional<StreamPlan>& plan, const LayerAllocation& allocation);
    // The plan's limits scaled by the allocation: unchanged at scale 1.0; otherwise the scale is at
    // least 0.01 and the maximum at least 300,000 bits per second.
    static RateController::Limits effectiveLimits(const StreamPlan& plan, const LayerAllocation& allocation);

    // Frame interval in microseconds at the effective frame rate.
    static std::uint64_t frameInterval(std::uint16_t frameRate);

    // With any limit scale but 1.0 the maximum never falls below this, bits per second.
    static constexpr std::uint32_t scaledLimitFloor = 300'000;
    // Smallest limit scale applied; smaller ones count as this.
    static constexpr double smallestLimitScale = 0.01;
    // Longest list of acknowledged long-term references kept.
    static constexpr std::size_t maxAcknowledgedLTRFrames = 16;
    // Extra wait of a deferred keyframe after the next frame slot, microseconds.
    static constexpr std::uint64_t deferredKeyframeSlackMicroseconds = 2'000;

    struct Handler;

private:
    explicit LayerPipeline(Parts parts);

    struct AckedFrame {
        std::uint32_t frame = 0;
        std::uint32_t token = 0;
    };

    struct Shared {
        std::shared_ptr<hostcore::EncodedFrameSink> sink;
        LayerStatistics stats;
        std::optional<protocol::FrameNumber> lastKeyframeNumber;
        protocol::ConfigurationID configurationID;
        bool outputEnabled = true;
    };

    template <typename Work>
    void onQueue(Work&& work);
    void post(std::function<void(LayerPipeline&)> work);

    // On the queue.
    void configure(const protocol::DisplayInfo& display, const StreamPlan& plan);
    hostcore::CaptureConfiguration captureConfiguration() const;
    void newFrame(const hostcore::CapturedFrame& frame);
    void encode(const hostcore::CapturedFrame& frame, bool isRefinement);
    void cancelTimers();
    void scheduleRefinement(std::int64_t step);
    void refinementFired(std::int64_t step, std::uint64_t generation);
    void keyframeFallbackFired(std::uint64_t generation);
    void keyframeRequested(const protocol::KeyframeRequest& request);
    bool recoveryAllowed(const protocol::KeyframeRequest& request);
    void pruneAcknowledged();
    void acknowledged(const protocol::LTRAcknowledgement& acknowledgement);
    void receiverReport(const protocol::ReceiverReport& report, const hostcore::TransportFeedback& feedback);
    void recreateEncoder();
    void captureEnded(const std::string& reason, const std::string& text, bool permissionDenied);
    void sendStreamConfiguration(bool isActive);
    void report(const hostcore::StreamPipelineEvent& event);
    std::uint64_t currentFrameInterval() const;

    // Handler entry points.
    void didCaptureFrame(const hostcore::CapturedFrame& frame);
    void didStopCapture(std::exception_ptr error);
    void didEncodeFrame(const protocol::EncodedVideoFrame& frame);
    void didFailEncoding(std::exception_ptr error);

    void log(PipelineLogLevel level, const std::string& text) const;

    const protocol::StreamLayer layer_;
    const protocol::StreamID streamID_;
    const std::shared_ptr<platform::SerialQueue> queue_;
    const std::shared_ptr<hostcore::CaptureSource> capture_;
    const std::shared_ptr<hostcore::VideoEncoding> encoder_;
    const std::shared_ptr<protocol::MonotonicClock> clock_;
    const std::shared_ptr<PipelineScheduling> scheduler_;
    const StreamPipelineSettings settings_;
    const PipelineLog log_;
    // Forwards capture and encoder callbacks while the layer exists (holds it weakly).
    std::shared_ptr<Handler> handler_;

    // The layer's queue only.
    bool running_ = false;
    bool captureStopped_ = false;
    std::optional<StreamPlan> plan_;
    std::optional<protocol::DisplayInfo> display_;
    protocol::ConfigurationID configurationID_;
    std::optional<hostcore::CapturedFrame> lastFrame_;
    std::uint64_t lastFrameArrival_ = 0;
    std::uint64_t frameGeneration_ = 0;
    std::shared_ptr<PipelineTimer> refinementTimer_;
    std::shared_ptr<PipelineTimer> keyframeFallbackTimer_;
    bool refinementBoostActive_ = false;
    bool keyframePending_ = false;
    bool recoveryPending_ = false;
    std::optional<std::uint64_t> lastKeyframeRequestAt_;
    std::vector<std::uint32_t> pendingAcks_;
    std::vector<AckedFrame> ackedLTRFrames_;
    std::optional<RateController> rate_;
    std::optional<std::uint64_t> lastEncoderRecreateAt_;
    LayerAllocation allocation_;

    mutable std::mutex lock_;
    Shared shared_;
};

} // namespace druvel::streaming
