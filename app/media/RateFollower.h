#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace druvel::media {

// Steers the quantiser of predicted frames towards a bitrate the encoder library's rate control
// was not opened with (libx265 keeps its opened rate; libx264 follows a new one only slowly). Each frame's size and quantiser give the picture's complexity (bits at quantiser 0,
// halving every 6 steps); a smoothed complexity and the bits still owed or saved since the change
// give the quantiser of the next frame. The library may still raise a forced quantiser to keep its
// own buffer, which only lowers the rate further; the next frame then starts from what it used.
class RateFollower {
public:
    // A new rate: what was spent against the old one no longer counts. With a limit factor, no
    // frame is planned above its share of bitrate × factor.
    void restart(std::optional<double> limitFactor);

    // 0 (the library decides) at the opened rate or before a first frame; else the quantiser + 1.
    int nextForcedQp(std::uint32_t bitrate, std::uint32_t openedBitrate, std::uint32_t frameRate) const;

    // Takes in one output: its size, the quantiser the library reports for it, and whether it was
    // a keyframe (counted against the budget, but not a predicted frame's complexity).
    void record(std::size_t bits, double qp, bool keyframe, std::uint32_t bitrate, std::uint32_t frameRate);

private:
    double complexity_ = 0;
    // Bits spent beyond the budget since the last change (negative: saved).
    double balance_ = 0;
    double ceiling_ = 2.0;
};

} // namespace druvel::media
