#include "app/media/X264Backend.h"

#include "app/media/AllowedProcessors.h"
#include "app/media/NalUnits.h"
#include "app/media/RateFollower.h"
#include "app/media/UnchangedMacroblocks.h"
#include "app/media/VideoEncoderError.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>

extern "C" {
#include <x264.h>
}

namespace druvel::media {

namespace {

// libx264 runs at a constant quantiser and the session steers every frame's to the rate (kbit/s,
// kept in the parameters as the opening rate; the library ignores it). At a constant quantiser the
// library allows only the quantisers its I/P/B factors span around that constant, so the factors
// are set to their widest: forced quantisers from 10 to 50 are taken as they are.
void applyRate(x264_param_t& p, std::uint32_t bitsPerSecond) {
    p.rc.i_rc_method = X264_RC_CQP;
    p.rc.i_bitrate = static_cast<int>(std::max<std::uint32_t>(bitsPerSecond / 1000, 1));
    p.rc.i_vbv_max_bitrate = 0;
    p.rc.i_vbv_buffer_size = 0;
    p.rc.i_qp_constant = 30;
    p.rc.f_ip_factor = 10.0f; // 30 − 6·log2(10): I-frames down to 10
    p.rc.f_pb_factor = 10.0f; // 30 + 6·log2(10): up to 50
}

class X264Session final : public EncoderBackendSession {
public:
    X264Session(x264_t* encoder, x264_param_t param, std::vector<Bytes> headers,
                EncoderTuning tuning, unsigned cores)
        : encoder_(encoder), param_(param), headers_(std::move(headers)), tuning_(tuning),
          bitrate_(static_cast<std::uint32_t>(param.rc.i_bitrate)),
          policy_(macroblocksOf(param), param.i_fps_num, cores) {
        rate_.restart(tuning_.dataRateLimitFactor);
    }
    ~X264Session() override { x264_encoder_close(encoder_); }

    std::int32_t encode(const hostcore::FrameBuffer& picture, const EncoderFrameRequest& request,
                        std::function<void(EncoderOutput)> output) override {
        if (invalidated_.load()) {
            return -1;
        }
        x264_picture_t in;
        x264_picture_init(&in);
        in.img.i_csp = X264_CSP_NV12;
        in.img.i_plane = 2;
        // x264 only reads the input planes.
        in.img.plane[0] = const_cast<std::uint8_t*>(picture.lumaPlane().data());
        in.img.i_stride[0] = static_cast<int>(picture.lumaStride());
        in.img.plane[1] = const_cast<std::uint8_t*>(picture.chromaPlane().data());
        in.img.i_stride[1] = static_cast<int>(picture.chromaStride());
        in.i_pts = request.presentationTime;
        in.i_type = request.forceKeyframe ? X264_TYPE_IDR : X264_TYPE_AUTO;
        // The first picture is the session's keyframe whether asked for or not.
        const bool keyframe = request.forceKeyframe || !started_;
        in.i_qpplus1 = rate_.steeredQp(keyframe, bitrate_ * 1000, param_.i_fps_num, pixels_) + 1;
        // Blocks the same as in the picture before are coded as unchanged without analysis (the
        // library does so only where the previous picture was coded at least as finely as this
        // one, so a refinement still improves them). The map stays ours: libx264, given a function
        // to free it with, frees it when the last slice thread is done while the other slice threads
        // may still be deblocking and reading it (with three or more slices), which crashed the
        // host. With no frame delay (zero latency, no lookahead, sliced threads) the library is done
        // with the picture when `x264_encoder_encode` returns, and `flags_` is not touched before
        // the next picture.
        const std::size_t macroblocks = macroblocksOf(param_);
        std::size_t changed = macroblocks;
        if (unchanged_.compare(picture, flags_) && !request.forceKeyframe) {
            in.prop.mb_info = flags_.data();
            in.prop.mb_info_free = nullptr;
            changed -= static_cast<std::size_t>(std::count(flags_.begin(), flags_.end(), UnchangedMacroblocks::unchanged));
        }
        if (!analyse(policy_.choose(changed))) {
            unchanged_.reset();
            return -1;
        }

        x264_nal_t* nals = nullptr;
        int count = 0;
        x264_picture_t out;
        const auto began = std::chrono::steady_clock::now();
        int size = x264_encoder_encode(encoder_, &nals, &count, &in, &out);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
        if (size < 0) {
            unchanged_.reset(); // the next picture's reference is not known to be this one
            return size;
        }
        EncoderOutput result;
        if (size == 0) {
            unchanged_.reset();
            result.dropped = true;
            output(std::move(result));
            return 0;
        }
        started_ = true;
        result.keyframe = out.b_keyframe != 0;
        policy_.encoded(changed, analysis_, result.keyframe, took.count());
        // A keyframe far under its plan is coded again, finer: libx264's predicted frames do not
        // repair the small even errors a coarse keyframe leaves on plain areas (their dead zone
        // rounds them away at every quantiser a refinement reaches), so the picture would keep them.
        // The first output is dropped unsent; the second is again an IDR picture.
        if (result.keyframe) {
            if (const auto finer = rate_.finerKeyframeQp(static_cast<std::size_t>(size) * 8, out.i_qpplus1 - 1,
                                                         bitrate_ * 1000, param_.i_fps_num)) {
                x264_picture_t again;
                x264_picture_init(&again);
                again.img = in.img;
                again.i_pts = in.i_pts;
                again.i_type = X264_TYPE_IDR;
                again.i_qpplus1 = *finer + 1;
                const int retried = x264_encoder_encode(encoder_, &nals, &count, &again, &out);
                if (retried <= 0 || out.b_keyframe == 0) {
                    unchanged_.reset();
                    return retried < 0 ? retried : -1;
                }
                size = retried;
            }
        }
        rate_.record(static_cast<std::size_t>(size) * 8, out.i_qpplus1 - 1, result.keyframe, bitrate_ * 1000,
                     param_.i_fps_num);
        Bytes payload;
        payload.reserve(static_cast<std::size_t>(size) + 16);
        std::vector<Bytes> inBand;
        for (int i = 0; i < count; ++i) {
            const std::span<const std::uint8_t> stream(nals[i].p_payload, static_cast<std::size_t>(nals[i].i_payload));
            appendAnnexBUnits(protocol::VideoCodec::h264, stream, payload, inBand);
        }
        if (!inBand.empty()) {
            headers_ = std::move(inBand);
        }
        result.payload = std::move(payload);
        result.parameterSets = headers_;
        output(std::move(result));
        return 0;
    }

    void setBitrate(std::uint32_t bitsPerSecond, std::optional<double> factor) override {
        bitrate_ = std::max<std::uint32_t>(bitsPerSecond / 1000, 1);
        rate_.restart(factor);
    }

    void invalidate() override { invalidated_.store(true); }

private:
    static std::size_t macroblocksOf(const x264_param_t& p) {
        return static_cast<std::size_t>((p.i_width + 15) / 16) * static_cast<std::size_t>((p.i_height + 15) / 16);
    }

    // Switches the library to `analysis` for the pictures from the next one on; false if it refused.
    bool analyse(X264Analysis analysis) {
        if (analysis == analysis_) {
            return true;
        }
        x264_param_t p;
        x264_encoder_parameters(encoder_, &p);
        x264AnalysisParameters(p, analysis);
        if (x264_encoder_reconfig(encoder_, &p) < 0) {
            return false;
        }
        analysis_ = analysis;
        return true;
    }

    x264_t* encoder_;
    x264_param_t param_;
    std::vector<Bytes> headers_;
    EncoderTuning tuning_;
    UnchangedMacroblocks unchanged_;
    std::vector<std::uint8_t> flags_;
    // kbit/s: the rate now asked for.
    std::uint32_t bitrate_;
    std::size_t pixels_ = static_cast<std::size_t>(param_.i_width) * static_cast<std::size_t>(param_.i_height);
    bool started_ = false;
    RateFollower rate_;
    X264AnalysisPolicy policy_;
    X264Analysis analysis_ = X264Analysis::preset;
    std::atomic<bool> invalidated_{false};
};

// One core's time for one 16 × 16 macroblock at the session's preset on screen content (text,
// scrolled and still), measured on a desktop core under load, with some headroom.
constexpr double secondsPerMacroblock = 1.2e-6;

// The library's CPU, all slice threads together, per changed macroblock at the preset: a
// 3248 × 1824 scrolling text page at the rates a 4K screen is streamed at, sliced four ways
// (docs/platform.md, "Encoder presets and threads").
constexpr double analysedSecondsPerMacroblock = 1.8e-6;

} // namespace

X264Analysis x264AnalysisFor(std::size_t changedMacroblocks, int frameRate, unsigned cores) {
    const double seconds = static_cast<double>(changedMacroblocks) * std::max(frameRate, 1) * analysedSecondsPerMacroblock;
    return seconds <= 0.5 * std::max(cores, 1u) ? X264Analysis::preset : X264Analysis::quick;
}

X264AnalysisPolicy::X264AnalysisPolicy(std::size_t macroblocks, int frameRate, unsigned cores)
    : macroblocks_(std::max<std::size_t>(macroblocks, 1)), frameRate_(std::max(frameRate, 1)), cores_(cores) {}

X264Analysis X264AnalysisPolicy::choose(std::size_t changedMacroblocks) {
    if (x264AnalysisFor(changedMacroblocks, frameRate_, cores_) == X264Analysis::quick) {
        return X264Analysis::quick;
    }
    const double budget = 0.5 / frameRate_;
    if (!large(changedMacroblocks) || secondsPerChanged_ * static_cast<double>(changedMacroblocks) <= budget) {
        return X264Analysis::preset;
    }
    return ++heldQuick_ % probeEvery == 0 ? X264Analysis::preset : X264Analysis::quick;
}

void X264AnalysisPolicy::encoded(std::size_t changedMacroblocks, X264Analysis analysis, bool keyframe, double seconds) {
    if (analysis != X264Analysis::preset || keyframe || changedMacroblocks == 0 || !large(changedMacroblocks)) {
        return;
    }
    const double perChanged = seconds / static_cast<double>(changedMacroblocks);
    secondsPerChanged_ = secondsPerChanged_ > 0 ? (secondsPerChanged_ + perChanged) / 2 : perChanged;
}

void x264AnalysisParameters(x264_param_t& p, X264Analysis analysis) {
    x264_param_t model;
    if (x264_param_default_preset(&model, analysis == X264Analysis::quick ? x264QuickPreset : x264Preset,
                                  "zerolatency") < 0) {
        return;
    }
    p.analyse.inter = model.analyse.inter;
    p.analyse.i_me_method = model.analyse.i_me_method;
    p.analyse.i_subpel_refine = model.analyse.i_subpel_refine;
}

int x264SliceThreads(int width, int height, int frameRate, unsigned cores) {
    const double macroblocks = std::ceil(std::max(width, 1) / 16.0) * std::ceil(std::max(height, 1) / 16.0);
    const double budget = 0.5 / std::max(frameRate, 1);
    const double wanted = std::ceil(macroblocks * secondsPerMacroblock / budget);
    return static_cast<int>(std::clamp(wanted, 1.0, static_cast<double>(std::max(cores, 1u))));
}

void x264Parameters(x264_param_t& p, const hostcore::EncoderConfiguration& configuration,
                    const EncoderTuning& tuning, const char* preset) {
    if (x264_param_default_preset(&p, preset, "zerolatency") < 0) {
        throw VideoEncoderError::sessionCreationFailed(-1);
    }
    int frameRate = std::max<int>(configuration.frameRate, 1);
    if (const auto* fast = std::get_if<EncoderTuning::Fast>(&tuning.rateControl)) {
        frameRate = static_cast<int>(std::clamp<std::int64_t>(fast->expectedFrameRate, frameRate, 1000));
    }
    p.i_log_level = X264_LOG_NONE;
    p.i_csp = X264_CSP_NV12;
    p.i_width = configuration.size.width;
    p.i_height = configuration.size.height;
    p.i_fps_num = static_cast<std::uint32_t>(frameRate);
    p.i_fps_den = 1;
    p.i_timebase_num = 1;
    p.i_timebase_den = 1'000'000;
    p.b_vfr_input = 0;
    p.i_bframe = 0;
    p.rc.i_lookahead = 0;
    p.i_sync_lookahead = 0;
    p.rc.b_mb_tree = 0;
    p.b_sliced_threads = 1;
    p.analyse.b_mb_info = 1; // pictures may say which blocks did not change
    // Weighted prediction pays off on fades; on scrolling and redrawn screens it changed neither bits
    // nor PSNR while its analysis (a low-resolution copy and cost estimate of every picture) cost
    // about 6 % of a 1080p frame's CPU.
    p.analyse.i_weighted_pred = X264_WEIGHTP_NONE;
    p.i_threads = x264SliceThreads(configuration.size.width, configuration.size.height, frameRate, allowedProcessors());
    p.i_keyint_max = X264_KEYINT_MAX_INFINITE;
    p.i_keyint_min = 1;
    p.i_scenecut_threshold = 0;
    p.b_intra_refresh = 0;
    p.b_repeat_headers = 1;
    p.b_annexb = 1;
    p.vui.b_fullrange = 0;
    p.vui.i_colorprim = 1;
    p.vui.i_transfer = 1;
    p.vui.i_colmatrix = 1;
    applyRate(p, configuration.targetBitrate);
    if (x264_param_apply_profile(&p, "high") < 0) {
        throw VideoEncoderError::sessionCreationFailed(-2);
    }
}

EncoderBackend::Opened X264Backend::open(const hostcore::EncoderConfiguration& configuration,
                                         const EncoderTuning& tuning) {
    x264_param_t p;
    x264Parameters(p, configuration, tuning);
    const unsigned cores = cores_.value_or(allowedProcessors());
    x264_t* encoder = x264_encoder_open(&p);
    if (!encoder) {
        throw VideoEncoderError::sessionCreationFailed(-3);
    }
    x264_nal_t* nals = nullptr;
    int count = 0;
    std::vector<Bytes> headers;
    if (x264_encoder_headers(encoder, &nals, &count) < 0) {
        x264_encoder_close(encoder);
        throw VideoEncoderError::sessionCreationFailed(-4);
    }
    for (int i = 0; i < count; ++i) {
        const std::span<const std::uint8_t> stream(nals[i].p_payload, static_cast<std::size_t>(nals[i].i_payload));
        for (const auto unit : splitAnnexB(stream)) {
            headers.emplace_back(unit.begin(), unit.end());
        }
    }
    // Long-term references are not offered: recovery falls back to a keyframe.
    return Opened{std::make_shared<X264Session>(encoder, p, std::move(headers), tuning, cores), false};
}

} // namespace druvel::media
