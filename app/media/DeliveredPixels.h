#pragma once

#include "app/media/ConversionWorkers.h"
#include "app/media/PixelRegion.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace druvel::media {

// The BGRX pixels of a captured region as the last delivered frame showed them. X reports damage
// for every drawing, also for one that writes the pixels already there (a toolkit repainting a
// still window, a clock redrawing the same minute): comparing what a damaged area holds now with
// what was delivered tells which parts of it really changed.
//
// The region is cut into tiles of tileWidth × tileRows pixels from its top-left corner. A damaged
// area is compared tile by tile (only its own pixels of each tile) and each tile that differs is
// taken over, so that the copy again holds what the next frame delivers. The changes come back as
// rectangles of the damaged area shrunk to the tiles that differ, neighbouring tiles joined: along
// a row of tiles into runs, and runs of the same columns in consecutive rows into one rectangle.
//
// The copy is its own (store()) or a picture of the whole region kept by the caller (adopt()): a
// frame that converts a grab of the whole region delivers all of it, and that grab then becomes the
// copy without its pixels being copied (the caller grabs the next frame into other memory).
class DeliveredPixels {
public:
    static constexpr std::int32_t tileWidth = 64;
    static constexpr std::int32_t tileRows = 16;

    // Holds nothing: every area compares as changed until store() fills the copy.
    void reset() {
        region_ = {};
        data_ = nullptr;
    }
    const PixelRegion& region() const { return region_; }

    // The whole of `region` (`pixels`, `stride` bytes a row) becomes the delivered picture.
    void store(const PixelRegion& region, const std::uint8_t* pixels, std::size_t stride,
               ConversionWorkers* workers = nullptr);
    // The whole of `region` (`pixels`, region.width × 4 bytes a row) becomes the delivered picture
    // where it lies: nothing is copied, and the caller leaves the memory as it is (but for what
    // takeChanges() and copyIn() write) until the next adopt(), store() or reset().
    void adopt(const PixelRegion& region, std::uint8_t* pixels);

    // Compares `area` (root pixels within the region; `pixels` is its top-left pixel, `stride` bytes
    // a row) with the copy, takes over the tiles that differ and returns the changed rectangles in
    // root pixels, within `area`. With no copy of this region the whole area is changed. A large
    // area is shared out to `workers` (may be null) in bands of tile rows.
    std::vector<PixelRegion> takeChanges(const PixelRegion& area, const std::uint8_t* pixels, std::size_t stride,
                                         ConversionWorkers* workers = nullptr);
    // As takeChanges(), but the copy is left as it is: for a caller that then adopts the pixels, or
    // takes over the changed areas with copyIn().
    std::vector<PixelRegion> findChanges(const PixelRegion& area, const std::uint8_t* pixels, std::size_t stride,
                                         ConversionWorkers* workers = nullptr);
    // `area` (within the region; `pixels` its top-left pixel, `stride` bytes a row) becomes part of
    // the delivered picture.
    void copyIn(const PixelRegion& area, const std::uint8_t* pixels, std::size_t stride);

private:
    // Changed tiles of one row of tiles, as runs of root columns [x0, x1).
    struct Run {
        std::int32_t x0 = 0, x1 = 0;
        bool operator==(const Run&) const = default;
    };
    std::vector<PixelRegion> changes(const PixelRegion& area, const std::uint8_t* pixels, std::size_t stride,
                                     ConversionWorkers* workers, bool takeOver);
    // Compares rows [top, bottom) of `area` (one row of tiles) and, with `takeOver`, takes over what
    // differs. `edges`: the tiles' columns within the area (its left edge, the grid lines, its right
    // edge).
    void compareRows(const PixelRegion& area, const std::uint8_t* pixels, std::size_t stride,
                     const std::vector<std::int32_t>& edges, std::int32_t top, std::int32_t bottom,
                     bool takeOver, std::vector<Run>& runs);

    PixelRegion region_;
    std::uint8_t* data_ = nullptr;     // the copy: region_.width × 4 bytes a row; own_ or adopted
    std::vector<std::uint8_t> own_;
};

}  // namespace druvel::media
