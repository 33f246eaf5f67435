#pragma once

#include "app/input/CursorSystemReading.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace druvel::testsupport {

// A scripted system cursor: a location, displays, visibility, an optional change counter and a
// current image (a solid square whose colour names the shape), with queued read failures and a log
// of image reads.
class FakeCursorSystemReader final : public input::CursorSystemReading {
public:
    std::optional<protocol::DisplayPoint> location = protocol::DisplayPoint{10, 10};
    std::map<std::uint32_t, protocol::DisplayRect> bounds;
    bool visible = true;
    std::optional<std::int64_t> seed = 1;
    // The current shape: colour, size and hot spot in points.
    std::uint8_t shapeColour = 0x40;
    protocol::DisplaySize shapePoints{4, 4};
    protocol::DisplayPoint shapeHotspot{1, 1};
    // The next this many image reads fail.
    int failingReads = 0;
    std::vector<double> imageReads; // the scale of every image read

    std::optional<protocol::DisplayPoint> cursorLocation() override { return location; }
    protocol::DisplayRect displayBounds(protocol::DisplayID display) override {
        const auto found = bounds.find(display.rawValue);
        return found == bounds.end() ? protocol::DisplayRect{} : found->second;
    }
    bool isCursorVisible() override { return visible; }
    std::optional<std::int64_t> cursorSeed() override { return seed; }
    std::optional<input::CursorImageSnapshot> cursorImage(double scale) override {
        imageReads.push_back(scale);
        if (failingReads > 0) {
            --failingReads;
            return std::nullopt;
        }
        return render(shapeColour, shapePoints, shapeHotspot, scale);
    }

    // Changes the shape and moves the change counter, as the system does.
    void setShape(std::uint8_t colour) {
        shapeColour = colour;
        if (seed) {
            ++*seed;
        }
    }

    static input::CursorImageSnapshot render(std::uint8_t colour, protocol::DisplaySize points,
                                             protocol::DisplayPoint hotspot, double scale) {
        input::CursorImageSnapshot s;
        s.image.width = static_cast<std::int32_t>(std::ceil(points.width * scale));
        s.image.height = static_cast<std::int32_t>(std::ceil(points.height * scale));
        const auto count = static_cast<std::size_t>(s.image.width) * static_cast<std::size_t>(s.image.height);
        for (std::size_t i = 0; i < count; ++i) {
            // Half-transparent, premultiplied.
            s.image.premultipliedRGBA.insert(s.image.premultipliedRGBA.end(), {colour, 0x10, 0x00, 0x80});
        }
        s.pointSize = points;
        s.hotspot = hotspot;
        return s;
    }
};

} // namespace druvel::testsupport
