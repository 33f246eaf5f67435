#pragma once

#include "app/media/EncoderBackend.h"

namespace druvel::media {

// H.264 sessions on libx264, set up so that every picture comes out before the next one goes in:
// no B-frames, no lookahead, sliced threads, no periodic or scene-cut keyframes, BT.709 video range
// signalled. The low-latency rate control keeps a VBV buffer of a few frame intervals at the
// target rate; the ordinary one a buffer of one second. Bitrate changes reconfigure the running
// encoder (no keyframe). NV12 pictures are read in place.
class X264Backend final : public EncoderBackend {
public:
    Opened open(const hostcore::EncoderConfiguration& configuration, const EncoderTuning& tuning) override;
};

} // namespace druvel::media
