#pragma once

#include "app/media/EncoderBackend.h"

#include <cstdint>
#include <functional>
#include <memory>

struct x265_param;

namespace druvel::media {

struct X265ParamDeleter {
    void operator()(x265_param* param) const;
};
using X265ParamPointer = std::unique_ptr<x265_param, X265ParamDeleter>;

// The highest bitrate a session of this configuration may be asked for over its life (bits per
// second); an HEVC session follows any target up to it.
using PeakBitrateRule = std::function<std::uint32_t(const hostcore::EncoderConfiguration&)>;

// Without a rule: eight times the opening target (the fourfold refinement boost of a target that
// has risen to twice the opening one).
std::uint32_t defaultPeakBitrate(const hostcore::EncoderConfiguration& configuration);

// The libx265 parameters an X265Backend session opens with (also for measuring the bare library
// under the same settings). Throws VideoEncoderError::sessionCreationFailed like `open`.
X265ParamPointer x265Parameters(const hostcore::EncoderConfiguration& configuration, const EncoderTuning& tuning);

// HEVC sessions on libx265 with the same low-latency shape as X264Backend (the zerolatency tune,
// one frame thread, no B-frames, no lookahead, one keyframe at the start only), its pool sized to
// the CPUs the process may use. libx265 reads planar 4:2:0, so the interleaved chroma of each
// picture is split into two planes first. The library runs at a constant quantiser and the
// session chooses every frame's (see RateFollower): predicted frames at their share of the
// current target, keyframes at a few frame intervals of it, so every target up to the peak is
// followed from the next frame on, and a keyframe after a drop fits the lower target.
class X265Backend final : public EncoderBackend {
public:
    explicit X265Backend(PeakBitrateRule peak = {});
    Opened open(const hostcore::EncoderConfiguration& configuration, const EncoderTuning& tuning) override;

private:
    PeakBitrateRule peak_;
};

// Opens H.264 sessions with X264Backend and HEVC sessions with X265Backend (with the peak rule).
class LibraryEncoderBackend final : public EncoderBackend {
public:
    explicit LibraryEncoderBackend(PeakBitrateRule peak = {});
    Opened open(const hostcore::EncoderConfiguration& configuration, const EncoderTuning& tuning) override;

private:
    PeakBitrateRule peak_;
};

} // namespace druvel::media
