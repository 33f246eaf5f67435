#include "app/media/X265Backend.h"

#include "app/media/NalUnits.h"
#include "app/media/RateFollower.h"
#include "app/media/VideoEncoderError.h"
#include "app/media/X264Backend.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include <x265.h>

namespace druvel::media {

namespace {

// The library's rate control works at the opening target, which sizes keyframes and the first
// frames; its buffer (the rate it may not exceed) is set for the session's peak, which it keeps for
// the session's life, so that every later target up to the peak can be reached by choosing the
// quantiser of predicted frames.
void applyRate(x265_param& p, std::uint32_t bitsPerSecond, std::uint32_t peakBitsPerSecond,
               const EncoderTuning& tuning, int frameRate) {
    const int kbps = static_cast<int>(std::max<std::uint32_t>(bitsPerSecond / 1000, 1));
    const int peak = std::max(static_cast<int>(std::min<std::uint32_t>(peakBitsPerSecond / 1000, 2'000'000)), kbps);
    int maxBitrate = peak;
    int bufferSize = peak;
    if (std::holds_alternative<EncoderTuning::LowLatency>(tuning.rateControl)) {
        // A few intervals at the target, as for H.264, but room for one frame at the peak.
        const int rate = std::max(frameRate, 1);
        bufferSize = std::max({kbps * 4 / rate, peak / rate, 1});
    }
    if (tuning.dataRateLimitFactor && *tuning.dataRateLimitFactor > 0) {
        maxBitrate = std::max(static_cast<int>(std::min(peak * *tuning.dataRateLimitFactor, 2.0e6)), 1);
        bufferSize = std::min(bufferSize, maxBitrate);
    }
    p.rc.rateControlMode = X265_RC_ABR;
    p.rc.bitrate = std::min(kbps, maxBitrate);
    p.rc.vbvMaxBitrate = maxBitrate;
    p.rc.vbvBufferSize = bufferSize;
}

using ParamPtr = X265ParamPointer;

} // namespace

void X265ParamDeleter::operator()(x265_param* p) const { x265_param_free(p); }

std::uint32_t defaultPeakBitrate(const hostcore::EncoderConfiguration& configuration) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(8ull * configuration.targetBitrate, 2'000'000'000));
}

X265ParamPointer x265Parameters(const hostcore::EncoderConfiguration& configuration, const EncoderTuning& tuning,
                                std::uint32_t peakBitrate) {
    const std::uint32_t bitsPerSecond = configuration.targetBitrate;
    ParamPtr p(x265_param_alloc());
    if (!p || x265_param_default_preset(p.get(), "ultrafast", "zerolatency") < 0) {
        throw VideoEncoderError::sessionCreationFailed(-1);
    }
    int frameRate = std::max<int>(configuration.frameRate, 1);
    if (const auto* fast = std::get_if<EncoderTuning::Fast>(&tuning.rateControl)) {
        frameRate = static_cast<int>(std::clamp<std::int64_t>(fast->expectedFrameRate, frameRate, 1000));
    }
    p->logLevel = X265_LOG_NONE;
    p->internalCsp = X265_CSP_I420;
    p->sourceWidth = configuration.size.width;
    p->sourceHeight = configuration.size.height;
    p->fpsNum = static_cast<std::uint32_t>(frameRate);
    p->fpsDenom = 1;
    p->bframes = 0;
    p->lookaheadDepth = 0;
    p->frameNumThreads = 1;
    p->keyframeMax = -1;
    p->scenecutThreshold = 0;
    p->bOpenGOP = 0;
    p->bRepeatHeaders = 1;
    p->bAnnexB = 1;
    p->vui.bEnableVideoSignalTypePresentFlag = 1;
    p->vui.bEnableVideoFullRangeFlag = 0;
    p->vui.bEnableColorDescriptionPresentFlag = 1;
    p->vui.colorPrimaries = 1;
    p->vui.transferCharacteristics = 1;
    p->vui.matrixCoeffs = 1;
    applyRate(*p, bitsPerSecond, peakBitrate == 0 ? defaultPeakBitrate(configuration) : peakBitrate, tuning,
              frameRate);
    if (x265_param_apply_profile(p.get(), "main") < 0) {
        throw VideoEncoderError::sessionCreationFailed(-2);
    }
    return p;
}

namespace {

class X265Session final : public EncoderBackendSession {
public:
    X265Session(x265_encoder* encoder, const hostcore::EncoderConfiguration& configuration, ParamPtr param,
                std::vector<Bytes> headers)
        : encoder_(encoder), param_(std::move(param)), headers_(std::move(headers)),
          bitrate_(configuration.targetBitrate),
          picture_(x265_picture_alloc()) {
        x265_picture_init(param_.get(), picture_);
    }
    ~X265Session() override {
        // Drain what the encoder may still hold before closing it.
        x265_nal* nals = nullptr;
        std::uint32_t count = 0;
        while (x265_encoder_encode(encoder_, &nals, &count, nullptr, nullptr) > 0) {
        }
        x265_picture_free(picture_);
        x265_encoder_close(encoder_);
    }

    std::int32_t encode(const hostcore::FrameBuffer& picture, const EncoderFrameRequest& request,
                        std::function<void(EncoderOutput)> output) override {
        if (invalidated_.load()) {
            return -1;
        }
        const auto size = picture.size();
        const std::size_t chromaWidth = static_cast<std::size_t>(size.width) / 2;
        const std::size_t chromaHeight = static_cast<std::size_t>(size.height) / 2;
        cb_.resize(chromaWidth * chromaHeight);
        cr_.resize(chromaWidth * chromaHeight);
        const auto chroma = picture.chromaPlane();
        for (std::size_t y = 0; y < chromaHeight; ++y) {
            const std::uint8_t* row = chroma.data() + y * picture.chromaStride();
            std::uint8_t* u = cb_.data() + y * chromaWidth;
            std::uint8_t* v = cr_.data() + y * chromaWidth;
            for (std::size_t x = 0; x < chromaWidth; ++x) {
                u[x] = row[2 * x];
                v[x] = row[2 * x + 1];
            }
        }
        picture_->planes[0] = const_cast<std::uint8_t*>(picture.lumaPlane().data());
        picture_->stride[0] = static_cast<int>(picture.lumaStride());
        picture_->planes[1] = cb_.data();
        picture_->stride[1] = static_cast<int>(chromaWidth);
        picture_->planes[2] = cr_.data();
        picture_->stride[2] = static_cast<int>(chromaWidth);
        picture_->pts = request.presentationTime;
        picture_->sliceType = request.forceKeyframe ? X265_TYPE_IDR : X265_TYPE_AUTO;
        // A keyframe is left to the library's rate control (at the current target): the
        // predicted-frame model says nothing about its size. Every predicted frame after the first is
        // steered, also at the opening target, since the library's buffer is the peak's.
        picture_->forceqp = request.forceKeyframe ? 0 : rate_.nextForcedQp(bitrate_, 0, param_->fpsNum);

        x265_nal* nals = nullptr;
        std::uint32_t count = 0;
        x265_picture out;
        x265_picture_init(param_.get(), &out);
        const int produced = x265_encoder_encode(encoder_, &nals, &count, picture_, &out);
        if (produced < 0) {
            return produced;
        }
        EncoderOutput result;
        if (produced == 0 || count == 0) {
            result.dropped = true;
            output(std::move(result));
            return 0;
        }
        result.keyframe = IS_X265_TYPE_I(out.sliceType) != 0;
        std::size_t producedBytes = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            producedBytes += nals[i].sizeBytes;
        }
        rate_.record(producedBytes * 8, out.frameData.qp, result.keyframe, bitrate_, param_->fpsNum);
        Bytes payload;
        std::vector<Bytes> inBand;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::span<const std::uint8_t> stream(nals[i].payload, nals[i].sizeBytes);
            appendAnnexBUnits(protocol::VideoCodec::hevc, stream, payload, inBand);
        }
        if (!inBand.empty()) {
            headers_ = std::move(inBand);
        }
        result.payload = std::move(payload);
        result.parameterSets = headers_;
        output(std::move(result));
        return 0;
    }

    // libx265 keeps the buffer it was opened with (the peak's), so a changed rate is reached by
    // choosing each predicted frame's quantiser here (see RateFollower); the library's own target,
    // which sizes keyframes, is moved along.
    void setBitrate(std::uint32_t bitsPerSecond, std::optional<double> factor) override {
        bitrate_ = std::max<std::uint32_t>(bitsPerSecond, 1000);
        rate_.restart(factor);
        x265_param current;
        x265_encoder_parameters(encoder_, &current);
        current.rc.bitrate = std::clamp(static_cast<int>(bitrate_ / 1000), 1, current.rc.vbvMaxBitrate);
        x265_encoder_reconfig(encoder_, &current);
    }

    void invalidate() override { invalidated_.store(true); }

private:
    x265_encoder* encoder_;
    ParamPtr param_;
    std::vector<Bytes> headers_;
    std::uint32_t bitrate_;
    RateFollower rate_;
    x265_picture* picture_;
    std::vector<std::uint8_t> cb_;
    std::vector<std::uint8_t> cr_;
    std::atomic<bool> invalidated_{false};
};

} // namespace

X265Backend::X265Backend(PeakBitrateRule peak) : peak_(std::move(peak)) {}

EncoderBackend::Opened X265Backend::open(const hostcore::EncoderConfiguration& configuration,
                                         const EncoderTuning& tuning) {
    ParamPtr p = x265Parameters(configuration, tuning, peak_ ? peak_(configuration) : 0);
    x265_encoder* encoder = x265_encoder_open(p.get());
    if (!encoder) {
        throw VideoEncoderError::sessionCreationFailed(-3);
    }
    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    std::vector<Bytes> headers;
    if (x265_encoder_headers(encoder, &nals, &count) < 0) {
        x265_encoder_close(encoder);
        throw VideoEncoderError::sessionCreationFailed(-4);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        for (const auto unit : splitAnnexB({nals[i].payload, nals[i].sizeBytes})) {
            headers.emplace_back(unit.begin(), unit.end());
        }
    }
    return Opened{std::make_shared<X265Session>(encoder, configuration, std::move(p), std::move(headers)),
                  false};
}

LibraryEncoderBackend::LibraryEncoderBackend(PeakBitrateRule peak) : peak_(std::move(peak)) {}

EncoderBackend::Opened LibraryEncoderBackend::open(const hostcore::EncoderConfiguration& configuration,
                                                   const EncoderTuning& tuning) {
    if (configuration.codec == protocol::VideoCodec::hevc) {
        return X265Backend{peak_}.open(configuration, tuning);
    }
    return X264Backend{}.open(configuration, tuning);
}

} // namespace druvel::media
