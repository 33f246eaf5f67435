#pragma once

#include "app/media/EncoderBackend.h"

#include <cstddef>
#include <cstdint>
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
// A picture whose changed blocks are more than the session's cores can analyse at the preset, or
// take too long to encode at it (see X264AnalysisPolicy), is analysed as `x264QuickPreset` does; the
// next smaller change goes back to the preset, with no keyframe and no new parameter sets.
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

// Chooses the analysis of each picture of a session. First the rate rule (x264AnalysisFor); then
// the encode's own time: a picture is analysed quickly while encoding a change of its size at the
// preset is seen to take more than half the frame interval (with the grab and conversion before it,
// the picture would be encoded later than one interval after it was grabbed). That time is learnt
// per changed block, on the wall clock, from the pictures encoded at the preset with at least an
// eighth of their blocks changed (a keyframe says nothing about predicted pictures). While it keeps
// pictures quick, one in `probeEvery` of them is still encoded at the preset, to learn whether the
// time came down (a quieter machine, content that is cheaper to code).
class X264AnalysisPolicy {
public:
    static constexpr std::size_t probeEvery = 30;

    // `macroblocks`: a picture's; `frameRate`: pictures per second; `cores`: those the session counts on.
    X264AnalysisPolicy(std::size_t macroblocks, int frameRate, unsigned cores);

    X264Analysis choose(std::size_t changedMacroblocks);
    // A picture with `changedMacroblocks` to analyse took `seconds` (the encode call) with `analysis`.
    void encoded(std::size_t changedMacroblocks, X264Analysis analysis, bool keyframe, double seconds);

private:
    bool large(std::size_t changedMacroblocks) const { return 8 * changedMacroblocks >= macroblocks_; }

    std::size_t macroblocks_;
    int frameRate_;
    unsigned cores_;
    // Wall-clock seconds per changed block at the preset, an average weighted to the latest.
    double secondsPerChanged_ = 0;
    // The pictures the encode's time made quick, probes included.
    std::size_t heldQuick_ = 0;
};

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
