#pragma once

#include "app/media/EncoderBackend.h"

#include <cstddef>
#include <optional>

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
//
// A picture whose changed blocks are more than the session's cores can analyse at the preset (see
// x264AnalysisFor) is analysed as `x264QuickPreset` does; the next smaller change goes back to the
// preset, with no keyframe and no new parameter sets.
class X264Backend final : public EncoderBackend {
public:
    // `cores`: the cores the sessions count on (none: those the process may run on).
    explicit X264Backend(std::optional<unsigned> cores = std::nullopt) : cores_(cores) {}

    Opened open(const hostcore::EncoderConfiguration& configuration, const EncoderTuning& tuning) override;

private:
    std::optional<unsigned> cores_;
};

// The libx264 preset every session opens with (with the "zerolatency" tune).
inline constexpr const char* x264Preset = "veryfast";

// The preset whose analysis a picture with too many changed blocks gets: its diamond motion
// search, single sub-pixel step and no 8 × 8 inter partitions cost about a quarter less CPU at a few
// tenths of a dB.
inline constexpr const char* x264QuickPreset = "superfast";

// How libx264 analyses one picture.
enum class X264Analysis { preset, quick };

// The analysis for a picture with `changedMacroblocks` blocks to analyse (those not handed over as
// unchanged) at `frameRate` pictures per second: the preset's while analysing them all at that rate
// takes at most half of `cores` (the rest is for the capture, the conversion, the transport and the
// desktop itself), else the quick one.
X264Analysis x264AnalysisFor(std::size_t changedMacroblocks, int frameRate, unsigned cores);

// Sets the analysis of `param` (partitions, motion search, sub-pixel steps) to the preset's or the
// quick one's; everything else stays.
void x264AnalysisParameters(x264_param_t& param, X264Analysis analysis);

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
