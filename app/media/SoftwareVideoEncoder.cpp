#include "app/media/SoftwareVideoEncoder.h"

#include "app/media/MediaHostClock.h"
#include "app/media/NalUnits.h"
#include "app/media/VideoEncoderError.h"

#include <algorithm>
#include <string>

namespace druvel::media {

struct SoftwareVideoEncoder::Session {
    std::shared_ptr<EncoderBackendSession> backend;
    std::uint64_t generation = 0;
    hostcore::EncoderConfiguration configuration;
    protocol::StreamID streamID;
    protocol::ConfigurationID configurationID;
    std::shared_ptr<hostcore::EncodedFrameHandler> handler;
    bool ltrEnabled = false;
    EncoderTuning tuning;
    // The backend session is used by one caller at a time.
    std::mutex backendMutex;
};

namespace {

// The parameter sets a keyframe travels with: only VPS/SPS/PPS, sorted by type and then by their
// place in the description. Nothing when the description is unreadable or has an empty set.
std::vector<Bytes> keyframeParameterSets(protocol::VideoCodec codec,
                                                   const std::optional<std::vector<Bytes>>& described) {
    if (!described || described->empty()) {
        return {};
    }
    std::vector<Bytes> kept;
    for (const auto& set : *described) {
        if (set.empty()) {
            return {};
        }
        if (isParameterSet(codec, set)) {
            kept.push_back(set);
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [codec](const Bytes& a, const Bytes& b) {
        return nalUnitType(codec, a[0]) < nalUnitType(codec, b[0]);
    });
    return kept;
}

} // namespace

std::shared_ptr<SoftwareVideoEncoder> SoftwareVideoEncoder::make(std::shared_ptr<EncoderBackend> backend,
                                                                  std::optional<EncoderTuning> fixedTuning,
                                                                  LogSink log,
                                                                  std::shared_ptr<protocol::MonotonicClock> clock) {
    if (!clock) {
        clock = std::make_shared<MediaHostClock>();
    }
    return std::shared_ptr<SoftwareVideoEncoder>(
        new SoftwareVideoEncoder(std::move(backend), fixedTuning, std::move(log), std::move(clock)));
}

SoftwareVideoEncoder::SoftwareVideoEncoder(std::shared_ptr<EncoderBackend> backend,
                                           std::optional<EncoderTuning> fixedTuning, LogSink log,
                                           std::shared_ptr<protocol::MonotonicClock> clock)
    : backend_(std::move(backend)), fixedTuning_(fixedTuning), log_(std::move(log)), clock_(std::move(clock)) {}

SoftwareVideoEncoder::~SoftwareVideoEncoder() { invalidate(); }

void SoftwareVideoEncoder::configure(const hostcore::EncoderConfiguration& configuration,
                                     protocol::StreamID streamID, protocol::ConfigurationID configurationID,
                                     std::shared_ptr<hostcore::EncodedFrameHandler> handler) {
    if (configuration.chroma != protocol::ChromaFormat::yuv420) {
        throw VideoEncoderError::unsupportedChroma(configuration.chroma);
    }
    const auto size = configuration.size;
    if (size.width < 16 || size.height < 16 || size.width % 2 != 0 || size.height % 2 != 0) {
        throw VideoEncoderError::invalidSize(size);
    }

    EncoderTuning tuning = fixedTuning_.value_or(EncoderTuning{});
    EncoderBackend::Opened opened;
    try {
        opened = backend_->open(configuration, tuning);
    } catch (const VideoEncoderError& error) {
        if (fixedTuning_ || !std::holds_alternative<EncoderTuning::LowLatency>(tuning.rateControl)) {
            throw;
        }
        log_(LogLevel::info, "low-latency RC unavailable (" + error.description() + "); using default RC");
        const std::int64_t rate = std::max<std::int64_t>(configuration.frameRate, 1);
        tuning = EncoderTuning{EncoderTuning::Fast{2 * rate}, std::nullopt};
        opened = backend_->open(configuration, tuning);
    }
    if (!opened.session) {
        throw VideoEncoderError::sessionCreationFailed(0);
    }
    if (configuration.enableLongTermReferences && !opened.ltrEnabled) {
        log_(LogLevel::info, "EnableLTR rejected; recovery falls back to IDR");
    }
    const bool ltrEnabled = configuration.enableLongTermReferences && opened.ltrEnabled;

    auto session = std::make_shared<Session>();
    session->backend = opened.session;
    session->configuration = configuration;
    session->streamID = streamID;
    session->configurationID = configurationID;
    session->handler = std::move(handler);
    session->ltrEnabled = ltrEnabled;
    session->tuning = tuning;

    std::shared_ptr<Session> old;
    {
        std::lock_guard lock(mutex_);
        session->generation = ++state_.generation;
        old = std::exchange(state_.session, session);
        state_.forceKeyframe = true;
        state_.pendingBitrate.reset();
        if (!state_.streamID || *state_.streamID != streamID) {
            state_.streamID = streamID;
            state_.nextFrameNumber = 0;
        }
        ++state_.stats.sessionsCreated;
    }
    if (old) {
        old->backend->invalidate();
    }
    log_(LogLevel::info, "encoder configured " + std::string(protocol::caseName(configuration.codec)) + " " +
                             std::to_string(size.width) + "x" + std::to_string(size.height) + " " +
                             std::to_string(configuration.targetBitrate) + " bps ltr=" + (ltrEnabled ? "1" : "0") +
                             " tuning=" + rateControlText(tuning.rateControl) +
                             " cfg=" + std::to_string(configurationID.rawValue));
}

void SoftwareVideoEncoder::encode(const hostcore::CapturedFrame& frame, const hostcore::EncodeOptions& options) {
    std::shared_ptr<Session> session;
    bool forceKeyframe = false;
    std::optional<std::uint32_t> bitrate;
    std::int64_t pts = 0;
    {
        std::lock_guard lock(mutex_);
        if (!state_.session) {
            return;
        }
        session = state_.session;
        forceKeyframe = state_.forceKeyframe || options.forceKeyframe;
        state_.forceKeyframe = false;
        bitrate = std::exchange(state_.pendingBitrate, std::nullopt);
        if (bitrate) {
            ++state_.stats.bitrateChanges;
        }
        constexpr auto maxPTS = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        pts = static_cast<std::int64_t>(std::min(frame.captureTime.rawValue, maxPTS));
        if (pts <= state_.lastPTS) {
            pts = state_.lastPTS + 1;
        }
        state_.lastPTS = pts;
        ++state_.stats.submitted;
    }

    EncoderFrameRequest request;
    request.presentationTime = pts;
    request.forceKeyframe = forceKeyframe;
    if (session->ltrEnabled) {
        request.acknowledgedLTRTokens = options.acknowledgedLTRTokens;
        request.forceLTRRefresh = options.recoverFromLTR && !forceKeyframe;
    }

    FrameContext context;
    context.captureTime = frame.captureTime;
    context.sourceRect = frame.sourceRect;
    context.isRefinement = options.isRefinement;
    context.forcedKeyframe = forceKeyframe;
    context.ltrRefreshRequested = request.forceLTRRefresh;
    context.session = session;

    // A backend that answers within encode() has its output handled after the backend's lock is
    // released, so the handler may call back into the encoder.
    struct Immediate {
        std::mutex mutex;
        bool inCall = true;
        std::optional<EncoderOutput> output;
    };
    auto immediate = std::make_shared<Immediate>();
    std::int32_t status = -1;
    if (frame.pixelBuffer && frame.pixelBuffer->size() == session->configuration.size) {
        std::weak_ptr<SoftwareVideoEncoder> weak = weak_from_this();
        std::lock_guard backendLock(session->backendMutex);
        if (bitrate) {
            session->backend->setBitrate(*bitrate, session->tuning.dataRateLimitFactor);
        }
        status = session->backend->encode(*frame.pixelBuffer, request,
                                          [weak, context, immediate](EncoderOutput output) {
                                              {
                                                  std::lock_guard lock(immediate->mutex);
                                                  if (immediate->inCall) {
                                                      immediate->output = std::move(output);
                                                      return;
                                                  }
                                              }
                                              if (auto self = weak.lock()) {
                                                  self->handleOutput(context, std::move(output));
                                              }
                                          });
    } else if (bitrate) {
        // A picture that does not match the session is refused like any submission the session
        // turns down; the bitrate still takes effect.
        std::lock_guard backendLock(session->backendMutex);
        session->backend->setBitrate(*bitrate, session->tuning.dataRateLimitFactor);
    }
    std::optional<EncoderOutput> output;
    {
        std::lock_guard lock(immediate->mutex);
        immediate->inCall = false;
        output = std::move(immediate->output);
    }
    if (output && status == 0) {
        handleOutput(context, std::move(*output));
    }
    if (status != 0) {
        {
            std::lock_guard lock(mutex_);
            if (forceKeyframe && state_.generation == session->generation) {
                state_.forceKeyframe = true;
            }
            ++state_.stats.dropped;
        }
        log_(LogLevel::error, "VTCompressionSessionEncodeFrame failed " + std::to_string(status));
        session->handler->didFailEncoding(*this,
                                          std::make_exception_ptr(VideoEncoderError::encodeFailed(status)));
    }
}

void SoftwareVideoEncoder::rearmKeyframe(std::uint64_t generation) {
    if (state_.generation == generation) {
        state_.forceKeyframe = true;
    }
}

void SoftwareVideoEncoder::handleOutput(const FrameContext& context, EncoderOutput output) {
    const auto encodeCompleteTime = protocol::HostTimestamp{clock_->now()};
    const auto& session = *context.session;
    {
        std::lock_guard lock(mutex_);
        if (state_.generation != session.generation) {
            return;
        }
        if (output.status != 0 || output.dropped || !output.payload) {
            if (context.forcedKeyframe) {
                rearmKeyframe(session.generation);
            }
            ++state_.stats.dropped;
        }
    }
    if (output.status != 0) {
        session.handler->didFailEncoding(*this,
                                         std::make_exception_ptr(VideoEncoderError::encodeFailed(output.status)));
        return;
    }
    if (output.dropped || !output.payload) {
        return;
    }

    const auto codec = session.configuration.codec;
    Bytes payload = removeParameterSets(*output.payload, codec);

    std::vector<Bytes> parameterSets;
    if (output.keyframe) {
        parameterSets = keyframeParameterSets(codec, output.parameterSets);
        const std::size_t needed = codec == protocol::VideoCodec::hevc ? 3 : 2;
        if (output.nalLengthSize != 4 || parameterSets.size() < needed) {
            if (context.forcedKeyframe) {
                std::lock_guard lock(mutex_);
                rearmKeyframe(session.generation);
            }
            session.handler->didFailEncoding(*this,
                                             std::make_exception_ptr(VideoEncoderError::missingParameterSets()));
            return;
        }
    }

    protocol::VideoFrameFlags flags;
    if (output.keyframe) {
        flags = flags | protocol::VideoFrameFlags::keyframe;
    }
    if (output.ltrToken) {
        flags = flags | protocol::VideoFrameFlags::ltrFrame;
    }
    if (context.isRefinement) {
        flags = flags | protocol::VideoFrameFlags::refinement;
    }
    if (context.ltrRefreshRequested && !output.keyframe) {
        flags = flags | protocol::VideoFrameFlags::ltrRefresh;
    }

    std::uint32_t frameNumber = 0;
    {
        std::lock_guard lock(mutex_);
        if (state_.generation != session.generation) {
            return;
        }
        frameNumber = state_.nextFrameNumber++;
        ++state_.stats.encoded;
        state_.stats.bytes += payload.size();
        if (output.keyframe) {
            ++state_.stats.keyframes;
        }
    }

    protocol::EncodedVideoFrame frame;
    frame.metadata.streamID = session.streamID;
    frame.metadata.configurationID = session.configurationID;
    frame.metadata.frameNumber = protocol::FrameNumber{frameNumber};
    frame.metadata.flags = flags;
    frame.metadata.captureTime = context.captureTime;
    frame.metadata.sourceRect = context.sourceRect;
    frame.metadata.encodeCompleteTime = encodeCompleteTime;
    frame.metadata.parameterSets = std::move(parameterSets);
    frame.metadata.ltrToken = output.ltrToken;
    frame.payload = std::move(payload);
    session.handler->didEncodeFrame(*this, frame);
}

void SoftwareVideoEncoder::setTargetBitrate(std::uint32_t bitsPerSecond) {
    std::lock_guard lock(mutex_);
    state_.pendingBitrate = std::max(bitsPerSecond, minimumBitrate);
}

void SoftwareVideoEncoder::invalidate() {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        session = std::exchange(state_.session, nullptr);
        ++state_.generation;
    }
    if (session) {
        session->backend->invalidate();
    }
}

VideoEncoderStatistics SoftwareVideoEncoder::statistics() const {
    std::lock_guard lock(mutex_);
    return state_.stats;
}

} // namespace druvel::media
