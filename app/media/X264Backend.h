#pragma once

#include "app/media/EncoderBackend.h"

extern "C" {
typedef struct x264_param_t x264_param_t;
}

namespace druvel::media {

// H.264 sessions on libx264, set up so that every picture comes out before the next one goes in:
// no B-frames, no lookahead, sliced threads, no periodic or scene-cut keyframes, BT.709 video range
// signalled. The low-latency rate control keeps a VBV buffer of a few frame intervals at the
// target rate; the ordinary one a buffer of one second. Bitrate changes reconfigure the running
// encoder (no keyframe) and, since the library's average-rate control climbs towards a higher rate
// only slowly, predicted frames then get their quantiser from a RateFollower. NV12 pictures are
// read in place.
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
