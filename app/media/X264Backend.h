#pragma once

#include "app/media/EncoderBackend.h"

extern "C" {
typedef struct x264_param_t x264_param_t;
}

namespace druvel::media {

// H.264 sessions on libx264, set up so that every picture comes out before the next one goes in:
// no B-frames, no lookahead, sliced threads, no periodic or scene-cut keyframes, BT.709 video range
// signalled. The library runs at a constant quantiser and the session chooses every frame's from a
// RateFollower, keyframes included (a keyframe gets a few frame intervals of the target, a
// predicted frame its share), so a bitrate change takes effect with the next frame and without a
// keyframe, and the library's own rate control and its low-resolution cost estimates do not run.
// Blocks the same as in the picture before are coded as unchanged without analysis. NV12 pictures
// are read in place.
class X264Backend final : public EncoderBackend {
public:
    Opened open(const hostcore::EncoderConfiguration& configuration, const EncoderTuning& tuning) override;
};

// The libx264 preset every session opens with (with the "zerolatency" tune).
inline constexpr const char* x264Preset = "veryfast";

// The slice threads (one slice each) a session of `width` × `height` at `frameRate` pictures per
// second opens with: as few as encode a picture within half the frame interval at the speed one
// core reaches on screen content at the session's preset, bounded by `cores`. Every slice restarts
// prediction (bits) and every thread is woken for every picture (CPU), so a session takes no more
// than it needs to keep the encode call short.
int x264SliceThreads(int width, int height, int frameRate, unsigned cores);

// The libx264 parameters an X264Backend session opens with (also for measuring the bare library
// under the same settings, or under another preset). Throws VideoEncoderError::sessionCreationFailed
// like `open`.
void x264Parameters(x264_param_t& param, const hostcore::EncoderConfiguration& configuration,
                    const EncoderTuning& tuning, const char* preset = x264Preset);

} // namespace druvel::media
