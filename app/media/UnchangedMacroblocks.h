#pragma once

#include "hostcore/FrameBuffer.h"

#include <cstdint>
#include <vector>

namespace druvel::media {

// Which 16 × 16 macroblocks of an NV12 picture are the same as in the picture handed in before:
// an encoder told so can code them as unchanged without analysing them, which is most of a desktop
// frame where a window or a cursor moved. Found by comparing with a copy of the last picture, so it
// holds whatever changed the pixels, with no reliance on change reports from elsewhere.
class UnchangedMacroblocks {
public:
    // Compares `picture` with the last one and keeps a copy of it. `flags` gets one byte per
    // macroblock, row by row, `unchanged` for a block whose luma and chroma bytes are all as
    // before, else 0. False (and `flags` left alone) when there is no last picture of this size to
    // compare with.
    bool compare(const hostcore::FrameBuffer& picture, std::vector<std::uint8_t>& flags);
    // Forgets the last picture: the next comparison has nothing to compare with.
    void reset() { size_ = {}; }

    static constexpr std::uint8_t unchanged = 1;

private:
    protocol::PixelSize size_{};
    std::vector<std::uint8_t> luma_, chroma_; // rows of `size_.width` bytes
};

} // namespace druvel::media
