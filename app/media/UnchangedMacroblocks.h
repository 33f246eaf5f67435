#pragma once

#include "hostcore/FrameBuffer.h"

#include <cstdint>
#include <vector>

namespace druvel::media {

// Which 16 × 16 macroblocks of an NV12 picture are the same as in the picture handed in before:
// an H.264 encoder told so can code them as skipped without analysing them, which is most of a
// desktop frame where a window or a cursor moved. Found by comparing with a copy of the last
// picture, so it holds whatever changed the pixels, with no reliance on change reports from
// elsewhere.
//
// Only the unchanged blocks that code as skipped with no motion are marked. H.264 predicts a
// skipped block's motion from its left and upper neighbours: zero when either of them is missing
// (the picture's edge) or has no motion. libx264 codes a marked block as skipped only when that
// prediction is zero, and otherwise codes it with zero motion spelt out. A still block inside
// moving content (a gap between paragraphs of a scrolling page) would then cost the motion vector
// and break its moving neighbours' prediction: marking them cost a scrolling screen a quarter to
// nearly half more bits and a fifth more CPU. So a block stays marked only when it lies on the top
// row or the left column, or its left or upper neighbour is marked (and thus coded without motion).
class UnchangedMacroblocks {
public:
    // Compares `picture` with the last one and keeps a copy of it. `flags` gets one byte per
    // macroblock, row by row, `unchanged` for a block whose luma and chroma bytes are all as
    // before and that codes as skipped with no motion (above), else 0. False (and `flags` left
    // alone) when there is no last picture of this size to compare with.
    bool compare(const hostcore::FrameBuffer& picture, std::vector<std::uint8_t>& flags);
    // Forgets the last picture: the next comparison has nothing to compare with.
    void reset() { size_ = {}; }

    static constexpr std::uint8_t unchanged = 1;

private:
    protocol::PixelSize size_{};
    std::vector<std::uint8_t> luma_, chroma_; // rows of `size_.width` bytes
};

} // namespace druvel::media
