#include "app/media/X11ScreenGrab.h"

#include "hostcore/CapturePlatformError.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

namespace druvel::media {

ShmSegment::~ShmSegment() {
    if (data) {
        shmdt(data);
    }
}

void ShmSegment::detach(xcb_connection_t* c) const { xcb_shm_detach(c, id); }

std::unique_ptr<ShmSegment> makeSegment(xcb_connection_t* c, std::size_t size) {
    const auto fail = [](const char* message) {
        throw hostcore::CapturePlatformError(std::string(x11error::domain), x11error::requestFailed, message);
    };
    auto segment = std::make_unique<ShmSegment>();
    const int shmId = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shmId < 0) {
        fail("無法建立擷取畫面用的共享記憶體。");
    }
    void* address = shmat(shmId, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(shmId, IPC_RMID, nullptr);
        fail("無法使用擷取畫面用的共享記憶體。");
    }
    segment->data = static_cast<std::uint8_t*>(address);
    segment->size = size;
    segment->id = xcb_generate_id(c);
    auto* attachError = xcb_request_check(c, xcb_shm_attach_checked(c, segment->id, static_cast<std::uint32_t>(shmId), 0));
    // Marked for removal now: it goes away with the last detach, also if the process dies.
    shmctl(shmId, IPC_RMID, nullptr);
    if (attachError) {
        std::free(attachError);
        fail("X 伺服器拒絕了共享記憶體（MIT-SHM），無法擷取畫面。");
    }
    return segment;
}

RegionConversion::RegionConversion(const PixelRegion& region, std::int32_t outputWidth, std::int32_t outputHeight)
    : region_(region), outputWidth_(outputWidth), outputHeight_(outputHeight) {
    if (outputWidth != region.width || outputHeight != region.height) {
        scaler_.emplace(region.width, region.height, outputWidth, outputHeight);
    }
}

std::optional<GrabPart> RegionConversion::partFor(const PixelRegion& changed) const {
    const NV12Converter::Rect relative{changed.x - region_.x, changed.y - region_.y, changed.width, changed.height};
    if (scaler_) {
        const auto out = scaler_->reach(relative);
        if (out.width == 0) {
            return std::nullopt;
        }
        const auto read = scaler_->footprint(out);
        return GrabPart{out, {region_.x + read.x, region_.y + read.y, read.width, read.height}};
    }
    // Frames have even sizes, so an unscaled region has too.
    const auto out = NV12Converter::aligned(relative, region_.width, region_.height);
    if (out.width == 0) {
        return std::nullopt;
    }
    const std::int32_t top = std::max(out.y - filterRows, 0);
    const std::int32_t bottom = std::min(out.y + out.height + filterRows, region_.height);
    return GrabPart{out, {region_.x + out.x, region_.y + top, out.width, bottom - top}};
}

std::pair<std::int32_t, std::int32_t> RegionConversion::rowsWritten(const GrabPart& part) const {
    if (scaler_) {
        return {part.out.y, part.out.y + part.out.height};
    }
    // The chroma row beyond each edge: the pair of rows it belongs to.
    return {std::max(part.out.y - 2, 0), std::min(part.out.y + part.out.height + 2, outputHeight_)};
}

GrabPart RegionConversion::whole() const { return {{0, 0, outputWidth_, outputHeight_}, region_}; }

void RegionConversion::convert(const GrabPart& part, const std::uint8_t* pixels, std::size_t stride,
                               const NV12Converter::Destination& destination) const {
    const PixelRegion& g = part.grabbed;
    const std::int32_t gx = g.x - region_.x, gy = g.y - region_.y;
    if (scaler_) {
        scaler_->convert({pixels, stride, {gx, gy, g.width, g.height}}, destination, part.out);
        return;
    }
    // The grab converted as a picture of its own, placed where it lies (gx and gy are even).
    const auto x = static_cast<std::size_t>(gx), y = static_cast<std::size_t>(gy);
    converter_.convert({pixels, stride, g.width, g.height},
                       {destination.luma + y * destination.lumaStride + x, destination.lumaStride,
                        destination.chroma + y / 2 * destination.chromaStride + x, destination.chromaStride},
                       {part.out.x - gx, part.out.y - gy, part.out.width, part.out.height});
}

GrabPlan planGrab(const RegionConversion& conversion, bool kept, const std::vector<xcb_rectangle_t>& damaged,
                  const std::optional<GrabPart>& cursorPart, std::size_t segmentBytes) {
    GrabPlan plan;
    plan.whole = !kept;
    if (!plan.whole) {
        std::int64_t area = 0;
        for (const auto& d : damaged) {
            if (const auto part = conversion.partFor({d.x, d.y, d.width, d.height})) {
                plan.parts.push_back(*part);
                area += std::int64_t{part->out.width} * part->out.height;
            }
        }
        const std::int64_t output = std::int64_t{conversion.outputWidth()} * conversion.outputHeight();
        plan.whole = plan.parts.size() > maxPartialRectangles || 2 * area > output;
    }
    if (plan.whole) {
        plan.parts.assign(1, conversion.whole());
    }
    if (cursorPart) {
        plan.parts.push_back(*cursorPart);
        plan.cursor = true;
    }
    std::size_t offset = 0;
    for (auto& part : plan.parts) {
        part.offset = offset;
        offset += static_cast<std::size_t>(part.grabbed.area()) * 4;
    }
    if (!plan.whole && offset > segmentBytes) {
        plan.whole = true;
        plan.parts.assign(1, conversion.whole());
        if (cursorPart) {
            plan.parts.push_back(*cursorPart);
        }
    }
    if (plan.whole) {
        // The cursor's area is read from the whole grab: nothing more to grab for it.
        plan.parts.resize(1);
        plan.cursor = false;
    }
    return plan;
}

void ScreenGrab::inBands(const std::function<void(std::int32_t, std::int32_t)>& job) {
    const std::int32_t rows = conversion_->outputHeight();
    if (std::int64_t{conversion_->outputWidth()} * rows < ConversionWorkers::minimumSharedPixels) {
        job(0, rows);
        return;
    }
    if (!workers_) {
        workers_ = std::make_unique<ConversionWorkers>();
    }
    const auto count = static_cast<std::int32_t>(workers_->threads());
    const std::int32_t band = ((rows + count - 1) / count + 1) & ~1;
    workers_->run(static_cast<std::size_t>(count), [&](std::size_t i) {
        const std::int32_t first = std::min(rows, static_cast<std::int32_t>(i) * band);
        const std::int32_t end = std::min(rows, first + band);
        if (first < end) {
            job(first, end);
        }
    });
}

void ScreenGrab::copyRows(hostcore::FrameBuffer& buffer, std::int32_t first, std::int32_t end) const {
    const auto width = static_cast<std::size_t>(conversion_->outputWidth());
    std::uint8_t* const luma = buffer.lumaPlane().data();
    std::uint8_t* const chroma = buffer.chromaPlane().data();
    // Only the pairs of rows the buffer does not hold as they are now.
    for (auto pair = static_cast<std::size_t>(first / 2); pair < static_cast<std::size_t>(end / 2); ++pair) {
        const auto row = static_cast<std::int32_t>(2 * pair);
        if (pairsChanged_[pair] <= copy_.generation && (row < copy_.cursorTop || row >= copy_.cursorBottom)) {
            continue;
        }
        for (std::size_t y = 2 * pair; y < 2 * pair + 2; ++y) {
            std::memcpy(luma + y * buffer.lumaStride(), luma_.data() + y * width, width);
        }
        std::memcpy(chroma + pair * buffer.chromaStride(), chroma_.data() + pair * width, width);
    }
}

void ScreenGrab::copyKept(hostcore::FrameBuffer& buffer) {
    inBands([&](std::int32_t first, std::int32_t end) { copyRows(buffer, first, end); });
}

void ScreenGrab::markChanged(const GrabPart& part) {
    const auto [first, end] = conversion_->rowsWritten(part);
    std::fill(pairsChanged_.begin() + first / 2, pairsChanged_.begin() + end / 2, generation_);
}

ScreenGrab::Filled& ScreenGrab::filledFor(const hostcore::FrameBuffer& buffer) {
    const std::uint8_t* const data = buffer.lumaPlane().data();
    const auto found = std::find_if(filled_.begin(), filled_.end(), [&](const Filled& f) { return f.data == data; });
    if (found != filled_.end()) {
        return *found;
    }
    // A buffer not seen yet (or forgotten): it holds nothing of the kept picture.
    if (filled_.size() >= maxFilled) {
        filled_.erase(std::min_element(filled_.begin(), filled_.end(),
                                       [](const Filled& a, const Filled& b) { return a.generation < b.generation; }));
    }
    return filled_.emplace_back(Filled{data, 0, 0, 0});
}

void ScreenGrab::convertWhole(const std::uint8_t* pixels, hostcore::FrameBuffer& buffer) {
    const RegionConversion& conversion = *conversion_;
    const auto width = static_cast<std::size_t>(conversion.outputWidth());
    const NV12Converter::Destination kept{luma_.data(), width, chroma_.data(), width};
    const GrabPart whole = conversion.whole();
    const std::size_t stride = static_cast<std::size_t>(whole.grabbed.width) * 4;
    if (!conversion.scaled()) {
        // Unscaled bands would share chroma rows at their edges: converted in one go.
        conversion.convert(whole, pixels, stride, kept);
        copyKept(buffer);
        return;
    }
    inBands([&](std::int32_t first, std::int32_t end) {
        GrabPart band = whole;
        band.out = {0, first, conversion.outputWidth(), end - first};
        conversion.convert(band, pixels, stride, kept);
        copyRows(buffer, first, end);
    });
}

const ShmSegment& ScreenGrab::spareFor(xcb_connection_t* c, const ShmSegment& segment) {
    if (!noSpare_ && (!spare_ || spare_->size < segment.size)) {
        if (spare_) {
            spare_->detach(c);
            spare_.reset();
        }
        try {
            spare_ = makeSegment(c, segment.size);
        } catch (const hostcore::CapturePlatformError&) {
            noSpare_ = true;
        }
    }
    if (spare_) {
        return *spare_;
    }
    // No second segment: the delivered picture becomes a copy of its own before the grab overwrites it.
    delivered_.store(delivered_.region(), segment.data, static_cast<std::size_t>(delivered_.region().width) * 4,
                     sharedWorkers());
    deliveredIn_ = nullptr;
    return segment;
}

ConversionWorkers* ScreenGrab::sharedWorkers() {
    if (!conversion_ || conversion_->region().area() < ConversionWorkers::minimumSharedPixels) {
        return nullptr;
    }
    if (!workers_) {
        workers_ = std::make_unique<ConversionWorkers>();
    }
    return workers_.get();
}

namespace {

std::optional<PixelRegion> intersection(const PixelRegion& a, const PixelRegion& b) {
    const std::int32_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const std::int32_t x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
    if (x1 <= x0 || y1 <= y0) {
        return std::nullopt;
    }
    return PixelRegion{x0, y0, x1 - x0, y1 - y0};
}

bool contains(const PixelRegion& outer, const PixelRegion& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

PixelRegion bounds(const PixelRegion& a, const PixelRegion& b) {
    const std::int32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const std::int32_t x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

bool sameCursor(const std::optional<CursorImage>& a, const std::optional<CursorImage>& b) {
    if (!a || !b) {
        return !a && !b;
    }
    return a->x == b->x && a->y == b->y && a->xhot == b->xhot && a->yhot == b->yhot && a->width == b->width &&
           a->height == b->height && a->pixels == b->pixels;
}

// A changed area and the grab it is read from: the part grabbed for its damage, or the whole region.
struct Change {
    PixelRegion area;
    std::size_t grab = 0;    // index into the plan's parts
    std::size_t damage = 0;  // the damaged area it lies in
};

} // namespace

GrabOutcome ScreenGrab::grab(xcb_connection_t* c, xcb_window_t root, const ShmSegment& segment,
                             const PixelRegion& region, const std::optional<CursorImage>& cursor,
                             const std::vector<xcb_rectangle_t>& damaged, hostcore::FrameBuffer& buffer, bool& partial,
                             std::vector<PixelRegion>& changed) {
    partial = false;
    changed.clear();
    const auto out = buffer.size();
    if (!conversion_ || conversion_->region() != region || conversion_->outputWidth() != out.width ||
        conversion_->outputHeight() != out.height) {
        conversion_.emplace(region, out.width, out.height);
        kept_ = false;
        // A new pool's buffers may lie where the old one's did.
        filled_.clear();
    }
    const RegionConversion& conversion = *conversion_;
    std::optional<GrabPart> cursorPart;
    if (cursor) {
        cursorPart = conversion.partFor({cursor->left(), cursor->top(), cursor->width, cursor->height});
    }
    // The delivered picture may be a grab adopted in the stream's segment: this grab then goes into
    // the spare one.
    const ShmSegment& into = kept_ && deliveredIn_ == &segment ? spareFor(c, segment) : segment;
    GrabPlan plan = planGrab(conversion, kept_, damaged, cursorPart, into.size);
    if (plan.whole && static_cast<std::size_t>(region.area()) * 4 > into.size) {
        return GrabOutcome::failed;
    }

    std::vector<xcb_shm_get_image_cookie_t> cookies;
    for (const auto& part : plan.parts) {
        const auto& g = part.grabbed;
        cookies.push_back(xcb_shm_get_image(c, root, static_cast<std::int16_t>(g.x), static_cast<std::int16_t>(g.y),
                                            static_cast<std::uint16_t>(g.width), static_cast<std::uint16_t>(g.height),
                                            ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, into.id,
                                            static_cast<std::uint32_t>(part.offset)));
    }
    bool grabbed = true;
    for (const auto cookie : cookies) {
        auto* image = xcb_shm_get_image_reply(c, cookie, nullptr);
        grabbed = grabbed && image;
        std::free(image);
    }
    if (!grabbed) {
        kept_ = false;
        return GrabOutcome::failed;
    }
    std::uint8_t* const pixels = into.data;
    const std::size_t wholeStride = static_cast<std::size_t>(region.width) * 4;
    // Where a grabbed root pixel lies in the segment, and the stride of its grab.
    const auto locate = [&](const PixelRegion& area, std::size_t grabIndex) -> std::pair<const std::uint8_t*, std::size_t> {
        const PixelRegion& g = plan.whole ? region : plan.parts[grabIndex].grabbed;
        const std::size_t stride = plan.whole ? wholeStride : static_cast<std::size_t>(g.width) * 4;
        const std::uint8_t* base = plan.whole ? pixels : pixels + plan.parts[grabIndex].offset;
        return {base + static_cast<std::size_t>(area.y - g.y) * stride + static_cast<std::size_t>(area.x - g.x) * 4,
                stride};
    };

    // The damaged areas within the region, each with the grab it was read from.
    std::vector<Change> damage;
    {
        std::size_t part = 0;
        for (const auto& d : damaged) {
            const PixelRegion rect{d.x, d.y, d.width, d.height};
            // The partial plan has a part for each rectangle that reaches the region, in order.
            const bool reaches = plan.whole || conversion.partFor(rect).has_value();
            if (!reaches) {
                continue;
            }
            const std::size_t index = plan.whole ? 0 : part++;
            const auto within = intersection(rect, plan.whole ? region : plan.parts[index].grabbed);
            if (within) {
                if (const auto inside = intersection(*within, region)) {
                    damage.push_back({*inside, index, damage.size()});
                }
            }
        }
    }

    const bool first = !kept_;
    std::vector<Change> changes;
    bool wholeConversion = plan.whole;
    if (first) {
        changes = damage;
    } else {
        // A grab of the whole region is only compared: a frame that converts all of it adopts it
        // below, else its changed areas are copied in then. Damaged areas grabbed on their own are
        // compared and taken over in one pass.
        for (const auto& d : damage) {
            const auto [at, stride] = locate(d.area, d.grab);
            for (const auto& area : plan.whole ? delivered_.findChanges(d.area, at, stride, sharedWorkers())
                                               : delivered_.takeChanges(d.area, at, stride, sharedWorkers())) {
                changes.push_back({area, d.grab, d.damage});
            }
        }
        const bool cursorChanged = !sameCursor(cursor, deliveredCursor_);
        if (changes.empty() && !cursorChanged) {
            return GrabOutcome::unchanged;
        }
        // Many small changes are converted as the bounds of each damaged area's changes, and
        // those of all of them when there are still many.
        if (changes.size() > maxPartialRectangles) {
            std::vector<Change> merged;
            for (const auto& change : changes) {
                if (!merged.empty() && merged.back().damage == change.damage) {
                    merged.back().area = bounds(merged.back().area, change.area);
                } else {
                    merged.push_back(change);
                }
            }
            if (merged.size() > maxPartialRectangles && plan.whole) {
                for (std::size_t i = 1; i < merged.size(); ++i) {
                    merged[0].area = bounds(merged[0].area, merged[i].area);
                }
                merged.resize(1);
            }
            changes = std::move(merged);
        }
        if (plan.whole) {
            std::int64_t area = 0;
            for (const auto& change : changes) {
                if (const auto part = conversion.partFor(change.area)) {
                    area += std::int64_t{part->out.width} * part->out.height;
                }
            }
            wholeConversion = 2 * area > std::int64_t{out.width} * out.height;
        }
        if (cursorChanged) {
            for (const auto& shown : {deliveredCursor_, cursor}) {
                if (shown) {
                    if (const auto place = intersection({shown->left(), shown->top(), shown->width, shown->height},
                                                        region)) {
                        changed.push_back(*place);
                    }
                }
            }
        }
    }
    for (const auto& change : changes) {
        changed.push_back(change.area);
    }
    deliveredCursor_ = cursor;
    if (plan.whole && wholeConversion) {
        // The frame shows the whole grab: it becomes the delivered picture as it lies, and the next
        // grab goes into the other segment.
        if (noSpare_) {
            // Without a second segment the next grab would overwrite it: a copy of its own.
            delivered_.store(region, pixels, wholeStride, sharedWorkers());
            deliveredIn_ = nullptr;
        } else {
            delivered_.adopt(region, pixels);
            deliveredIn_ = &into;
        }
    } else if (plan.whole) {
        for (const auto& change : changes) {
            const auto [at, stride] = locate(change.area, change.grab);
            delivered_.copyIn(change.area, at, stride);
        }
    }

    const auto width = static_cast<std::size_t>(out.width);
    ++generation_;
    Filled& filled = filledFor(buffer);
    copy_ = filled;
    if (wholeConversion) {
        luma_.resize(width * static_cast<std::size_t>(out.height));
        chroma_.resize(width * static_cast<std::size_t>(out.height / 2));
        pairsChanged_.assign(static_cast<std::size_t>(out.height / 2), generation_);
        convertWhole(pixels, buffer);
    } else {
        // Each changed area's part, read from the grab of its damage (within which the pixels its
        // conversion reads lie; else that grab's part is converted whole).
        struct Conversion {
            GrabPart part;
            const std::uint8_t* pixels;
            std::size_t stride;
        };
        std::vector<Conversion> conversions;
        for (const auto& change : changes) {
            auto part = conversion.partFor(change.area);
            if (!part) {
                continue;
            }
            const PixelRegion& source = plan.whole ? region : plan.parts[change.grab].grabbed;
            if (!contains(source, part->grabbed)) {
                part = plan.parts[change.grab];
            }
            const auto [at, stride] = locate(part->grabbed, change.grab);
            conversions.push_back({*part, at, stride});
            markChanged(*part);
        }
        const NV12Converter::Destination kept{luma_.data(), width, chroma_.data(), width};
        if (conversion.scaled()) {
            // Each band converts the rows of the changed parts that lie in it, then copies its rows
            // of the kept picture into the frame: a large change is shared out like a whole grab.
            inBands([&](std::int32_t firstRow, std::int32_t endRow) {
                for (const auto& [whole, at, stride] : conversions) {
                    GrabPart part = whole;
                    const std::int32_t top = std::max(part.out.y, firstRow);
                    const std::int32_t bottom = std::min(part.out.y + part.out.height, endRow);
                    if (top < bottom) {
                        part.out.y = top;
                        part.out.height = bottom - top;
                        conversion.convert(part, at, stride, kept);
                    }
                }
                copyRows(buffer, firstRow, endRow);
            });
        } else {
            // Unscaled parts are converted whole, as an unscaled whole grab is (chroma rows at band
            // edges would be shared).
            for (const auto& [part, at, stride] : conversions) {
                conversion.convert(part, at, stride, kept);
            }
            copyKept(buffer);
        }
    }
    kept_ = true;
    partial = !wholeConversion;
    // The buffer now holds the kept picture, and the cursor over it where it is drawn below.
    filled.generation = generation_;
    const auto [cursorTop, cursorBottom] = cursorPart ? conversion.rowsWritten(*cursorPart) : std::pair{0, 0};
    filled.cursorTop = cursorTop;
    filled.cursorBottom = cursorBottom;

    // The cursor over the area under it (and what the filters read around it), on the frame only.
    if (cursorPart) {
        const PixelRegion& g = cursorPart->grabbed;
        const std::size_t areaStride = static_cast<std::size_t>(g.width) * 4;
        const std::uint8_t* under = plan.whole ? pixels + static_cast<std::size_t>(g.y - region.y) * wholeStride +
                                                     static_cast<std::size_t>(g.x - region.x) * 4
                                               : pixels + plan.parts.back().offset;
        const std::size_t underStride = plan.whole ? wholeStride : areaStride;
        cursorPixels_.resize(areaStride * static_cast<std::size_t>(g.height));
        for (std::size_t y = 0; y < static_cast<std::size_t>(g.height); ++y) {
            std::memcpy(cursorPixels_.data() + y * areaStride, under + y * underStride, areaStride);
        }
        drawCursor(*cursor, cursorPixels_.data(), areaStride, g.x, g.y, g.width, g.height);
        conversion.convert(*cursorPart, cursorPixels_.data(), areaStride,
                           {buffer.lumaPlane().data(), buffer.lumaStride(), buffer.chromaPlane().data(),
                            buffer.chromaStride()});
    }
    return GrabOutcome::frame;
}

}  // namespace druvel::media
