#include "app/media/X265Backend.h"

#include "app/media/AllowedProcessors.h"
#include "app/media/NalUnits.h"
#include "app/media/RateFollower.h"
#include "app/media/VideoEncoderError.h"
#include "app/media/X264Backend.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include <cerrno>

#include <dlfcn.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <x265.h>

// libx265 lowers the priority of every thread of its pool as it starts it (`nice(10)`), so the
// wavefront rows of an HEVC picture wait behind any busy program of normal priority on the desktop:
// under such a load a 1080p session fell from 42 to 15 frames per second. A thread cannot take its
// priority back without privileges, so the host keeps libx265's threads from giving it up: the
// program's own `nice` comes before the C library's for every caller, and does nothing when it is
// called from libx265. Every other caller (the host itself never changes a priority, but a library
// or plugin may) gets the C library's. The same holds for libnuma's `numa_run_on_node_mask`, with
// which libx265 moves every thread of its pool onto all the CPUs of its NUMA node as it starts it,
// off the CPUs the host was given (`taskset`; a cpuset the kernel enforces anyway): the threads
// stay on their creator's CPUs.
namespace {

// Whether the code at `address` is libx265's: the object that holds it is the one that holds
// libx265's interface table.
bool isX265Code(const void* address) {
    static const void* const x265Base = [] {
        Dl_info info{};
        return dladdr(x265_api_get(0), &info) != 0 ? info.dli_fbase : nullptr;
    }();
    Dl_info info{};
    return x265Base != nullptr && dladdr(address, &info) != 0 && info.dli_fbase == x265Base;
}

// The definition `name` (of `version`, when one is named) would have without this program's (the
// next one in the lookup order); null when no object loaded defines it.
template <typename Function>
Function* nextDefinition(const char* name, const char* version = nullptr) {
    return reinterpret_cast<Function*>(version == nullptr ? dlsym(RTLD_NEXT, name) : dlvsym(RTLD_NEXT, name, version));
}

} // namespace

// Not inlined: the return address must be the caller's.
extern "C" [[gnu::noinline]] int nice(int increment) noexcept {
    if (isX265Code(__builtin_return_address(0))) {
        errno = 0;
        return getpriority(PRIO_PROCESS, 0); // this thread's (Linux keeps a priority per thread)
    }
    static auto* const next = nextDefinition<int(int)>("nice");
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(increment);
}

// libnuma may not be loaded at all (a libx265 built without it): a call from elsewhere then fails
// as a function the system does not have, -1 with ENOSYS, rather than claiming to have moved the
// thread. It is looked up on each call, so a libnuma loaded later is found.
//
// libnuma has two functions of this name: the current one (version libnuma_1.2, a `struct bitmask`),
// which libx265 calls, and an older one (libnuma_1.1, a fixed array of node bits) that libraries
// built against libnuma's first interface call. The dynamic linker binds a call to either version
// to a definition without a version, so the stand-in is exported as libnuma_1.2's only: the older
// callers reach libnuma's own older function instead of having their array read as a `struct
// bitmask` (a crash in libnuma). Every program that links this area declares the version
// (app/media/Versions.map): without it lld exports the stand-in with no version at all.
struct bitmask;
extern "C" [[gnu::noinline]] int numaRunOnNodeMaskStandIn(struct bitmask* nodes) noexcept {
    if (isX265Code(__builtin_return_address(0))) {
        return 0;
    }
    auto* const next = nextDefinition<int(struct bitmask*)>("numa_run_on_node_mask", "libnuma_1.2");
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(nodes);
}
__asm__(".symver numaRunOnNodeMaskStandIn, numa_run_on_node_mask@@libnuma_1.2");

namespace druvel::media {

namespace {

// libx265's pool description for `count` threads ("4": four threads over every NUMA node). The
// library keeps the pointer, so the texts live for the program's life.
const char* poolDescription(int count) {
    static const std::array<std::string, CPU_SETSIZE + 1> texts = [] {
        std::array<std::string, CPU_SETSIZE + 1> all;
        for (std::size_t i = 0; i < all.size(); ++i) {
            all[i] = std::to_string(i);
        }
        return all;
    }();
    return texts[static_cast<std::size_t>(std::clamp(count, 1, CPU_SETSIZE))].c_str();
}

using ParamPtr = X265ParamPointer;

} // namespace

void X265ParamDeleter::operator()(x265_param* p) const { x265_param_free(p); }

std::uint32_t defaultPeakBitrate(const hostcore::EncoderConfiguration& configuration) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(8ull * configuration.targetBitrate, 2'000'000'000));
}

X265ParamPointer x265Parameters(const hostcore::EncoderConfiguration& configuration, const EncoderTuning& tuning) {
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
    // Every frame's quantiser is chosen by the session (RateFollower), keyframes included. The
    // library's own rate control (ABR with a buffer, even with every quantiser forced) cost about
    // a quarter more CPU per 1080p frame than a constant quantiser, for a rate the session
    // overrode anyway; the initial quantiser here is only what a first keyframe would get.
    p->rc.rateControlMode = X265_RC_CQP;
    p->rc.qp = RateFollower{}.steeredQp(true, bitsPerSecond, static_cast<std::uint32_t>(frameRate),
                                        static_cast<std::size_t>(configuration.size.width) *
                                            static_cast<std::size_t>(configuration.size.height));
    p->rc.bitrate = 0;
    p->rc.vbvMaxBitrate = 0;
    p->rc.vbvBufferSize = 0;
    // One pool thread per CPU the process may use (the library's default is every CPU of the
    // machine's NUMA nodes, whatever the process was restricted to).
    p->numaPools = poolDescription(static_cast<int>(allowedProcessors()));
    if (x265_param_apply_profile(p.get(), "main") < 0) {
        throw VideoEncoderError::sessionCreationFailed(-2);
    }
    return p;
}

namespace {

class X265Session final : public EncoderBackendSession {
public:
    X265Session(x265_encoder* encoder, const hostcore::EncoderConfiguration& configuration, const EncoderTuning& tuning,
                std::uint32_t peakBitrate, ParamPtr param, std::vector<Bytes> headers)
        : encoder_(encoder), param_(std::move(param)), headers_(std::move(headers)),
          pixels_(static_cast<std::size_t>(configuration.size.width) * static_cast<std::size_t>(configuration.size.height)),
          peak_(std::max<std::uint32_t>(peakBitrate, 1000)),
          bitrate_(std::clamp<std::uint32_t>(configuration.targetBitrate, 1000, peak_)),
          picture_(x265_picture_alloc()) {
        x265_picture_init(param_.get(), picture_);
        rate_.restart(tuning.dataRateLimitFactor);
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
        // The first picture is the session's keyframe whether asked for or not.
        const bool keyframe = request.forceKeyframe || !started_;
        picture_->sliceType = keyframe ? X265_TYPE_IDR : X265_TYPE_AUTO;
        picture_->forceqp = rate_.steeredQp(keyframe, bitrate_, param_->fpsNum, pixels_) + 1;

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
        started_ = true;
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

    // The library runs at the quantisers it is given, so a new rate takes effect with the next
    // frame's choice; no keyframe, nothing to reconfigure.
    void setBitrate(std::uint32_t bitsPerSecond, std::optional<double> factor) override {
        bitrate_ = std::clamp<std::uint32_t>(bitsPerSecond, 1000, peak_);
        rate_.restart(factor);
    }

    void invalidate() override { invalidated_.store(true); }

private:
    x265_encoder* encoder_;
    ParamPtr param_;
    std::vector<Bytes> headers_;
    std::size_t pixels_;
    std::uint32_t peak_;
    std::uint32_t bitrate_;
    bool started_ = false;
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
    ParamPtr p = x265Parameters(configuration, tuning);
    const std::uint32_t peak = peak_ ? peak_(configuration) : defaultPeakBitrate(configuration);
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
    return Opened{std::make_shared<X265Session>(encoder, configuration, tuning, std::max(peak, configuration.targetBitrate),
                                                std::move(p), std::move(headers)),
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
