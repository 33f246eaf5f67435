#pragma once

#include "app/media/EncoderBackend.h"

#include <memory>

struct x265_param;

namespace druvel::media {

struct X265ParamDeleter {
    void operator()(x265_param* param) const;
};
using X265ParamPointer = std::unique_ptr<x265_param, X265ParamDeleter>;

// The libx265 parameters an X265Backend session opens with (also for measuring the bare library
// under the same settings). Throws VideoEncoderError::sessionCreationFailed like `open`.
X265ParamPointer x265Parameters(const hostcore::EncoderConfiguration& configuration, const EncoderTuning& tuning);

// HEVC sessions on libx265 with the same low-latency shape as X264Backend (the zerolatency tune,
// one frame thread, no B-frames, no lookahead, one keyframe at the start only). libx265 reads
// planar 4:2:0, so the interleaved chroma of each picture is split into two planes first. A
// changed bitrate is reached by setting each predicted frame's quantiser (no keyframe), since the
// library's rate control keeps the rate it was opened with.
class X265Backend final : public EncoderBackend {
public:
    Opened open(const hostcore::EncoderConfiguration& configuration, const EncoderTuning& tuning) override;
};

// Opens H.264 sessions with X264Backend and HEVC sessions with X265Backend.
class LibraryEncoderBackend final : public EncoderBackend {
public:
    Opened open(const hostcore::EncoderConfiguration& configuration, const EncoderTuning& tuning) override;
};

} // namespace druvel::media
