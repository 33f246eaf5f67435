#include "app/media/DeliveredPixels.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace druvel::media {

void DeliveredPixels::store(const PixelRegion& region, const std::uint8_t* pixels, std::size_t stride,
                            ConversionWorkers* workers) {
    region_ = region;
    const auto rowBytes = static_cast<std::size_t>(region.width) * 4;
    own_.resize(rowBytes * static_cast<std::size_t>(region.height));
    data_ = own_.data();
    const auto copy = [&](std::int32_t first, std::int32_t end) {
        for (auto y = static_cast<std::size_t>(first); y < static_cast<std::size_t>(end); ++y) {
            std::memcpy(data_ + y * rowBytes, pixels + y * stride, rowBytes);
        }
    };
    if (!workers || region.area() < ConversionWorkers::minimumSharedPixels) {
        copy(0, region.height);
        return;
    }
    const auto count = static_cast<std::int32_t>(workers->threads());
    const std::int32_t band = (region.height + count - 1) / count;
    workers->run(static_cast<std::size_t>(count), [&](std::size_t i) {
        const std::int32_t first = std::min(region.height, static_cast<std::int32_t>(i) * band);
        copy(first, std::min(region.height, first + band));
    });
}

void DeliveredPixels::adopt(const PixelRegion& region, std::uint8_t* pixels) {
    region_ = region;
    data_ = pixels;
    // A copy of its own is not needed again while grabs of the whole region are adopted.
    own_ = {};
}

void DeliveredPixels::copyIn(const PixelRegion& area, const std::uint8_t* pixels, std::size_t stride) {
    const auto keptStride = static_cast<std::size_t>(region_.width) * 4;
    const auto rowBytes = static_cast<std::size_t>(area.width) * 4;
    std::uint8_t* kept = data_ + static_cast<std::size_t>(area.y - region_.y) * keptStride +
                         static_cast<std::size_t>(area.x - region_.x) * 4;
    for (std::int32_t y = 0; y < area.height; ++y) {
        std::memcpy(kept + static_cast<std::size_t>(y) * keptStride, pixels + static_cast<std::size_t>(y) * stride,
                    rowBytes);
    }
}

void DeliveredPixels::compareRows(const PixelRegion& area, const std::uint8_t* pixels, std::size_t stride,
                                  const std::vector<std::int32_t>& edges, std::int32_t top, std::int32_t bottom,
                                  bool takeOver, std::vector<Run>& runs) {
    const std::size_t tiles = edges.size() - 1;
    // Per tile: whether it differs (found on an earlier row of this row of tiles).
    std::vector<std::uint8_t> differs(tiles, 0);
    std::size_t differing = 0;
    const auto keptStride = static_cast<std::size_t>(region_.width) * 4;
    const auto rowBytes = static_cast<std::size_t>(area.width) * 4;
    for (std::int32_t y = top; y < bottom; ++y) {
        const std::uint8_t* now = pixels + static_cast<std::size_t>(y - area.y) * stride;
        std::uint8_t* kept = data_ + static_cast<std::size_t>(y - region_.y) * keptStride +
                             static_cast<std::size_t>(area.x - region_.x) * 4;
        if (differing == tiles && !takeOver) {
            break;  // every tile differs: nothing more to learn from this row of tiles
        }
        if (differing == 0) {
            // Most rows of a repaint are as they were: one comparison of the whole row says so.
            if (std::memcmp(now, kept, rowBytes) == 0) {
                continue;
            }
        }
        // Each tile not known to differ yet is compared; those that differ take the row over, in
        // runs of neighbouring tiles.
        std::size_t t = 0;
        while (t < tiles) {
            const auto offset = static_cast<std::size_t>(edges[t] - area.x) * 4;
            const auto bytes = static_cast<std::size_t>(edges[t + 1] - edges[t]) * 4;
            if (!differs[t] && std::memcmp(now + offset, kept + offset, bytes) != 0) {
                differs[t] = 1;
                ++differing;
            }
            if (!differs[t]) {
                ++t;
                continue;
            }
            std::size_t end = t + 1;
            while (end < tiles) {
                if (!differs[end]) {
                    const auto o = static_cast<std::size_t>(edges[end] - area.x) * 4;
                    const auto b = static_cast<std::size_t>(edges[end + 1] - edges[end]) * 4;
                    if (std::memcmp(now + o, kept + o, b) == 0) {
                        break;
                    }
                    differs[end] = 1;
                    ++differing;
                }
                ++end;
            }
            if (takeOver) {
                const auto last = static_cast<std::size_t>(edges[end] - area.x) * 4;
                std::memcpy(kept + offset, now + offset, last - offset);
            }
            t = end;
        }
    }
    for (std::size_t t = 0; t < tiles; ++t) {
        if (!differs[t]) {
            continue;
        }
        if (!runs.empty() && runs.back().x1 == edges[t]) {
            runs.back().x1 = edges[t + 1];
        } else {
            runs.push_back({edges[t], edges[t + 1]});
        }
    }
}

std::vector<PixelRegion> DeliveredPixels::takeChanges(const PixelRegion& area, const std::uint8_t* pixels,
                                                      std::size_t stride, ConversionWorkers* workers) {
    return changes(area, pixels, stride, workers, true);
}

std::vector<PixelRegion> DeliveredPixels::findChanges(const PixelRegion& area, const std::uint8_t* pixels,
                                                      std::size_t stride, ConversionWorkers* workers) {
    return changes(area, pixels, stride, workers, false);
}

std::vector<PixelRegion> DeliveredPixels::changes(const PixelRegion& area, const std::uint8_t* pixels,
                                                  std::size_t stride, ConversionWorkers* workers, bool takeOver) {
    if (area.width <= 0 || area.height <= 0) {
        return {};
    }
    if (region_.width == 0 || area.x < region_.x || area.y < region_.y ||
        area.x + area.width > region_.x + region_.width || area.y + area.height > region_.y + region_.height) {
        return {area};
    }
    // The tiles' columns within the area: its edges and the grid lines between them.
    std::vector<std::int32_t> edges{area.x};
    const std::int32_t right = area.x + area.width;
    for (std::int32_t x = region_.x + ((area.x - region_.x) / tileWidth + 1) * tileWidth; x < right; x += tileWidth) {
        edges.push_back(x);
    }
    edges.push_back(right);
    // The rows of tiles the area crosses, each [top, bottom) in root rows.
    std::vector<std::pair<std::int32_t, std::int32_t>> bands;
    const std::int32_t bottom = area.y + area.height;
    for (std::int32_t top = area.y; top < bottom;) {
        const std::int32_t next = std::min(bottom, region_.y + ((top - region_.y) / tileRows + 1) * tileRows);
        bands.emplace_back(top, next);
        top = next;
    }
    std::vector<std::vector<Run>> runs(bands.size());
    const auto compare = [&](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) {
            compareRows(area, pixels, stride, edges, bands[i].first, bands[i].second, takeOver, runs[i]);
        }
    };
    if (!workers || area.area() < ConversionWorkers::minimumSharedPixels || workers->threads() < 2) {
        compare(0, bands.size());
    } else {
        const std::size_t count = workers->threads();
        const std::size_t share = (bands.size() + count - 1) / count;
        workers->run(count, [&](std::size_t i) {
            compare(std::min(bands.size(), i * share), std::min(bands.size(), (i + 1) * share));
        });
    }

    // Runs of the same columns in consecutive rows of tiles make one rectangle.
    std::vector<PixelRegion> changed;
    std::vector<std::size_t> open, stillOpen;  // rectangles that reach the previous row of tiles
    for (std::size_t i = 0; i < bands.size(); ++i) {
        stillOpen.clear();
        for (const Run& run : runs[i]) {
            const auto above = std::find_if(open.begin(), open.end(), [&](std::size_t r) {
                return changed[r].x == run.x0 && changed[r].x + changed[r].width == run.x1;
            });
            if (above != open.end()) {
                changed[*above].height = bands[i].second - changed[*above].y;
                stillOpen.push_back(*above);
            } else {
                changed.push_back({run.x0, bands[i].first, run.x1 - run.x0, bands[i].second - bands[i].first});
                stillOpen.push_back(changed.size() - 1);
            }
        }
        open.swap(stillOpen);
    }
    return changed;
}

} // namespace druvel::media
