#pragma once

#include "app/media/EncoderBackend.h"
#include "app/media/EncoderTuning.h"
#include "app/media/MediaLog.h"
#include "app/media/VideoEncoderStatistics.h"
#include "hostcore/VideoEncoding.h"
#include "protocol/MonotonicClock.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

namespace druvel::media {

// The video encoder of one layer: turns captured frames into H.264 or HEVC access units through an
// EncoderBackend (libx264 / libx265 in production) and hands them to the layer's handler.
//
// It holds at most one backend session; every configure replaces it. What is particular to the
// bitstream is decided here:
// - rate control: the low-latency control first, and when the backend cannot create that, its
//   ordinary control expecting twice the frame rate (unless a tuning is fixed);
// - keyframes: the first frame after configure is forced, and a forced keyframe that failed is
//   forced again on the next frame; the session is never asked for periodic keyframes;
// - bitrate: a target is applied with the next frame (at least 100,000 b/s) and forgotten by
//   configure;
// - presentation times: the capture time in microseconds, made strictly increasing across sessions;
// - output: parameter sets are taken out of the payload and carried beside keyframes (VPS, SPS,
//   PPS sorted by type), frames are flagged and numbered per stream;
// - generations: output of a session that was replaced or invalidated is dropped unseen.
//
// Thread-safe; the state is behind one mutex and nothing is called while it is held.
class SoftwareVideoEncoder final : public hostcore::VideoEncoding,
                                   public std::enable_shared_from_this<SoftwareVideoEncoder> {
public:
    static constexpr std::uint32_t minimumBitrate = 100'000;

    // `backend` creates sessions; `clock` stamps encode-complete times (the media clock by default).
    static std::shared_ptr<SoftwareVideoEncoder> make(std::shared_ptr<EncoderBackend> backend,
                                                      std::optional<EncoderTuning> fixedTuning = std::nullopt,
                                                      LogSink log = standardErrorLog("encode"),
                                                      std::shared_ptr<protocol::MonotonicClock> clock = nullptr);
    ~SoftwareVideoEncoder() override;

    void configure(const hostcore::EncoderConfiguration& configuration, protocol::StreamID streamID,
                   protocol::ConfigurationID configurationID,
                   std::shared_ptr<hostcore::EncodedFrameHandler> handler) override;
    void encode(const hostcore::CapturedFrame& frame, const hostcore::EncodeOptions& options) override;
    void setTargetBitrate(std::uint32_t bitsPerSecond) override;
    void invalidate() override;

    // A copy of the counters.
    VideoEncoderStatistics statistics() const;

    struct Session;

private:
    SoftwareVideoEncoder(std::shared_ptr<EncoderBackend> backend, std::optional<EncoderTuning> fixedTuning,
                         LogSink log, std::shared_ptr<protocol::MonotonicClock> clock);

    struct FrameContext {
        protocol::HostTimestamp captureTime;
        protocol::DisplayRect sourceRect;
        bool isRefinement = false;
        bool forcedKeyframe = false;
        bool ltrRefreshRequested = false;
        std::shared_ptr<Session> session;
    };

    void handleOutput(const FrameContext& context, EncoderOutput output);
    void rearmKeyframe(std::uint64_t generation);

    const std::shared_ptr<EncoderBackend> backend_;
    const std::optional<EncoderTuning> fixedTuning_;
    const LogSink log_;
    const std::shared_ptr<protocol::MonotonicClock> clock_;

    struct State {
        std::shared_ptr<Session> session;
        std::uint64_t generation = 0;
        bool forceKeyframe = true;
        std::optional<std::uint32_t> pendingBitrate;
        std::int64_t lastPTS = std::numeric_limits<std::int64_t>::min();
        std::optional<protocol::StreamID> streamID;
        std::uint32_t nextFrameNumber = 0;
        VideoEncoderStatistics stats;
    };
    mutable std::mutex mutex_;
    State state_;
};

} // namespace druvel::media
