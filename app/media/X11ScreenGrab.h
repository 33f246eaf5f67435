#pragma once

#include "app/media/ConversionWorkers.h"
#include "app/media/CursorOverlay.h"
#include "app/media/DeliveredPixels.h"
#include "app/media/NV12Converter.h"
#include "app/media/NV12Scaler.h"
#include "app/media/PixelRegion.h"
#include "hostcore/FrameBuffer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <xcb/xcb.h>

namespace druvel::media {

// The codes of the capture's hostcore::CapturePlatformError in the X11 domain.
namespace x11error {
constexpr std::string_view domain = "X11";
constexpr std::int64_t connectionLost = 1;
constexpr std::int64_t extensionMissing = 2;
constexpr std::int64_t requestFailed = 3;
// What a person reads in the event log and the menu when the connection to the display broke.
constexpr std::string_view connectionLostText = "與 X 伺服器的連線中斷，無法繼續擷取畫面。";
}  // namespace x11error

// A shared-memory segment attached to the server. Dropping it unmaps it on our side; the server's
// attachment is ended with detach() while the connection lives (closing the connection ends it too).
struct ShmSegment {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::uint32_t id = 0;

    ShmSegment() = default;
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;
    ~ShmSegment();

    void detach(xcb_connection_t* c) const;
};

// A segment of `size` bytes attached to the server; throws hostcore::CapturePlatformError.
std::unique_ptr<ShmSegment> makeSegment(xcb_connection_t* c, std::size_t size);

// What a frame grabs for one changed area: the area of the output converted anew, and the root
// pixels its conversion reads (the changed pixels and those the filters read around them).
struct GrabPart {
    NV12Converter::Rect out;  // output pixels, even corners
    PixelRegion grabbed;      // root pixels
    std::size_t offset = 0;   // where the grab lies in the segment

    bool operator==(const GrabPart&) const = default;
};

// The conversion of one region to one output size. At the region's own size, NV12Converter
// converts (a changed rectangle is widened to the chroma grid and grabbed with filterRows rows
// above and below it); at another size, NV12Scaler (its reach and footprint give the part).
class RegionConversion {
public:
    // Rows grabbed above and below an unscaled change: the chroma rows next to it are filtered over
    // rows of the change and up to three rows beyond it. Even, so a grab stays on the chroma grid.
    static constexpr std::int32_t filterRows = 4;

    RegionConversion(const PixelRegion& region, std::int32_t outputWidth, std::int32_t outputHeight);

    const PixelRegion& region() const { return region_; }
    std::int32_t outputWidth() const { return outputWidth_; }
    std::int32_t outputHeight() const { return outputHeight_; }
    bool scaled() const { return scaler_.has_value(); }

    // The part for a changed rectangle of root pixels; none when it misses the region.
    std::optional<GrabPart> partFor(const PixelRegion& changed) const;
    // The whole region.
    GrabPart whole() const;
    // The output rows [first, end) a conversion of `part` rewrites (its own, and unscaled the chroma
    // row beyond each edge with the pair of luma rows it belongs to).
    std::pair<std::int32_t, std::int32_t> rowsWritten(const GrabPart& part) const;

    // Converts `part.out` from the part's grab (`pixels`, `stride` bytes a row, the pixels of
    // part.grabbed) into `destination`, a picture of the output size.
    void convert(const GrabPart& part, const std::uint8_t* pixels, std::size_t stride,
                 const NV12Converter::Destination& destination) const;

private:
    PixelRegion region_;
    std::int32_t outputWidth_, outputHeight_;
    NV12Converter converter_;
    std::optional<NV12Scaler> scaler_;
};

// At most this many changed rectangles are grabbed one by one; more, or changes covering more than
// half of the output, and the region is grabbed whole.
constexpr std::size_t maxPartialRectangles = 16;

// The parts a frame grabs: each changed rectangle's part, then the part under the cursor (when
// there is one); or the whole region when there is no kept picture to convert into, when too much
// changed, or when the parts would not fit in `segmentBytes`.
struct GrabPlan {
    std::vector<GrabPart> parts;  // offsets set, packed one after another
    bool whole = false;
    bool cursor = false;          // the last part is the cursor's
};
GrabPlan planGrab(const RegionConversion& conversion, bool kept, const std::vector<xcb_rectangle_t>& damaged,
                  const std::optional<GrabPart>& cursorPart, std::size_t segmentBytes);

// What one grab came to.
enum class GrabOutcome {
    failed,     // a grab failed (the region may lie outside a screen that shrank)
    unchanged,  // the damaged pixels are as the last frame showed them, and so is the cursor: no frame
    frame,      // the buffer holds a new frame
};

// The grab and conversion of a capture's frames. It keeps the converted picture of the region
// (without the cursor): a frame grabs and converts only the changed areas into it, copies it into
// the frame and converts the area under the cursor, cursor drawn, over that copy. The kept picture
// thus stays byte for byte a conversion of the whole region. A pool's buffers come back with the
// picture of an earlier frame: only the rows changed since then, and those the cursor was drawn
// over, are copied into them. Large conversions and copies are shared out in bands of rows to
// ConversionWorkers. Used by the capture thread only.
//
// X reports damage also for drawings that write the pixels already there. So the grabbed pixels of
// each damaged area are compared with those the last frame was made of (DeliveredPixels, in tiles):
// only the tiles that differ are converted and reported as changed, and a grab in which no tile
// differs, with the cursor drawn as before, makes no frame. The first grab, and the first after a
// new configuration or invalidate(), is a frame whatever it shows.
class ScreenGrab {
public:
    // Grabs `region` (or only its damaged areas) through `segment` and, when something changed,
    // fills `buffer` (the output size) with the frame, the cursor drawn on it when given.
    // `partial`: the frame converted only its changed areas. `changed`: the areas of the region
    // that changed since the last frame, root pixels (for the first frame after invalidate(), the
    // damaged areas within the region), with the cursor's old and new place when it moved or
    // changed its look.
    GrabOutcome grab(xcb_connection_t* c, xcb_window_t root, const ShmSegment& segment, const PixelRegion& region,
                     const std::optional<CursorImage>& cursor, const std::vector<xcb_rectangle_t>& damaged,
                     hostcore::FrameBuffer& buffer, bool& partial, std::vector<PixelRegion>& changed);
    // The next grab takes the whole region and makes a frame. Also called before the stream's segment
    // is replaced: the delivered picture may lie in it.
    void invalidate() {
        kept_ = false;
        delivered_.reset();
        deliveredIn_ = nullptr;
    }

private:
    // The whole region (grabbed at `pixels`) into the kept picture, and that into the frame.
    void convertWhole(const std::uint8_t* pixels, hostcore::FrameBuffer& buffer);
    // The kept picture into the frame: rows [first, end) (even), or all of them in bands; only the
    // rows `copy_` says the frame's buffer does not hold.
    void copyRows(hostcore::FrameBuffer& buffer, std::int32_t first, std::int32_t end) const;
    void copyKept(hostcore::FrameBuffer& buffer);
    // The rows a conversion of `part` rewrites changed in the kept picture with this grab.
    void markChanged(const GrabPart& part);

    // What one of the pool's buffers holds: the kept picture as it was after grab `generation` (0:
    // nothing of it), and over it the cursor in rows [cursorTop, cursorBottom).
    struct Filled {
        const std::uint8_t* data = nullptr;
        std::uint64_t generation = 0;
        std::int32_t cursorTop = 0, cursorBottom = 0;
    };
    // The buffer's record, a new one (holding nothing) for a buffer not seen before.
    Filled& filledFor(const hostcore::FrameBuffer& buffer);
    // More records than a pool has buffers: the oldest is forgotten (its buffer is copied whole).
    static constexpr std::size_t maxFilled = 8;
    // Runs job(first row, end row) over the output's rows, in bands of even rows when the picture
    // is large enough to share out.
    void inBands(const std::function<void(std::int32_t, std::int32_t)>& job);
    // The workers for work on the whole region, when it is large enough to share out; else null.
    ConversionWorkers* sharedWorkers();
    // The segment to grab into while the delivered picture lies in `segment`: the spare one, made
    // (as large) when needed; `segment` itself, after the delivered picture was copied out of it,
    // when no spare can be made.
    const ShmSegment& spareFor(xcb_connection_t* c, const ShmSegment& segment);

    std::optional<RegionConversion> conversion_;
    bool kept_ = false;
    std::vector<std::uint8_t> luma_, chroma_;  // strides: the output's width
    // Grabs into the kept picture so far, and per pair of its rows the grab that last changed them.
    std::uint64_t generation_ = 0;
    std::vector<std::uint64_t> pairsChanged_;
    std::vector<Filled> filled_;
    // What the buffer being filled held before this grab.
    Filled copy_{};
    std::vector<std::uint8_t> cursorPixels_;
    std::unique_ptr<ConversionWorkers> workers_;
    // The region's pixels and the cursor as the last frame showed them.
    DeliveredPixels delivered_;
    // Where delivered_ lies when it adopted a grab of the whole region: the stream's segment or the
    // spare (null: its own copy). A frame that converts a whole grab hands that grab over instead of
    // copying it; grabs then alternate between the two segments. The spare's attachment ends with
    // the connection (one per stream) or when a larger one replaces it.
    const ShmSegment* deliveredIn_ = nullptr;
    std::unique_ptr<ShmSegment> spare_;
    bool noSpare_ = false;  // the server refused a second segment: delivered_ keeps copies
    std::optional<CursorImage> deliveredCursor_;
};

}  // namespace druvel::media
