#pragma once

// Detail planning.
//
// Decides from the client's viewport reports and the base layer's geometry whether the detail
// layer runs, which region of the display it captures and at which output size. The detail ratio
// is min(display pixels per point, client pixels per point) ÷ base-layer pixels per point, all
// measured on widths: how many more pixels per point the client could use than the base layer
// delivers. The layer starts when the ratio is above activationRatio and the planner has settled
// (client not interacting and settleMicroseconds since the last accepted report); it stops at once
// when the ratio falls below deactivationRatio or the input becomes unusable (no context or
// viewport, another display, degenerate sizes, a non-finite value in the report).
//
// The captured region is the visible rectangle enlarged by outputOversample at the client's zoom
// (at most maxRegionFactor), captured at min(client, display) pixels per point, aligned to
// `alignment` and kept under the pixel cap (the tuning's and the client's decode limit). While the
// user moves, the region stays put as long as the visible rectangle keeps moveTriggerFraction of its
// size as margin inside it; otherwise it is centred on the visible rectangle with a lead of
// velocityLeadSeconds of the viewport's velocity, kept inside the display and snapped to display
// pixels. A settled planner reshapes the layer when region or scale change by more than
// reshapeTolerance.
//
// One timer: an operation may return a time (microseconds of the pipeline's clock) at which the
// caller evaluates again, the end of the settle period. No clock, queue or allocation of its own.

#include "app/streaming/DetailTuning.h"
#include "app/streaming/StreamingHash.h"
#include "protocol/DisplayID.h"
#include "protocol/DisplayInfo.h"
#include "protocol/DisplayMessages.h"
#include "protocol/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace druvel::streaming {

// What the planner knows of the base layer.
struct DetailContext {
    protocol::DisplayInfo display;          // its id, size (points) and pixelSize are used
    protocol::PixelSize baseEncodedSize;
    bool showsCursor = false;               // taken over into every shape
    std::int64_t maxOutputPixels = 0;       // the client's decode limit; 0 or less: none

    bool operator==(const DetailContext&) const = default;
};

// The detail layer's geometry apart from its position. A change of shape reshapes the layer; a
// change of the source rectangle alone only moves it.
struct DetailShape {
    protocol::DisplayID displayID;
    protocol::DisplaySize regionSize;       // points
    protocol::PixelSize outputSize;         // encoded size
    bool showsCursor = false;

    bool operator==(const DetailShape&) const = default;
};

// Where the detail layer should be.
struct DetailTarget {
    DetailShape shape;
    protocol::DisplayRect sourceRect;       // origin in points, size = shape.regionSize

    bool operator==(const DetailTarget&) const = default;
};

struct DetailPlanner {
    DetailTuning tuning;
    std::optional<DetailContext> context;
    // The last accepted viewport report.
    std::optional<protocol::ViewportUpdate> viewport;
    // When that report was accepted, microseconds.
    std::uint64_t lastViewportAt = 0;
    // None while the layer should be off.
    std::optional<DetailTarget> target;

    explicit DetailPlanner(DetailTuning tuning) : tuning(tuning) {}

    // Each operation returns the time to evaluate again, when there is one; afterwards the caller
    // reads `target`.

    // Stores the context. The stored viewport is dropped when the context goes away, when the first
    // context arrives, or when the display changes.
    std::optional<std::uint64_t> setContext(std::optional<DetailContext> newContext, std::uint64_t now);
    // Accepts a report for another display, or one newer than the stored report by sequence (a
    // repeat or one up to 63 behind is ignored and returns no time).
    std::optional<std::uint64_t> updateViewport(const protocol::ViewportUpdate& update, std::uint64_t now);
    // Recomputes `target` from the stored state.
    std::optional<std::uint64_t> evaluate(std::uint64_t now);

    bool operator==(const DetailPlanner&) const = default;
};

} // namespace druvel::streaming

template <>
struct std::hash<druvel::streaming::DetailContext> {
    std::size_t operator()(const druvel::streaming::DetailContext& c) const noexcept {
        return druvel::streaming::hashStreamingFields(c.display, c.baseEncodedSize, c.showsCursor, c.maxOutputPixels);
    }
};

template <>
struct std::hash<druvel::streaming::DetailShape> {
    std::size_t operator()(const druvel::streaming::DetailShape& s) const noexcept {
        return druvel::streaming::hashStreamingFields(s.displayID, s.regionSize, s.outputSize, s.showsCursor);
    }
};

template <>
struct std::hash<druvel::streaming::DetailTarget> {
    std::size_t operator()(const druvel::streaming::DetailTarget& t) const noexcept {
        return druvel::streaming::hashStreamingFields(t.shape, t.sourceRect);
    }
};

template <>
struct std::hash<druvel::streaming::DetailPlanner> {
    std::size_t operator()(const druvel::streaming::DetailPlanner& p) const noexcept {
        return druvel::streaming::hashStreamingFields(p.tuning, p.context, p.viewport, p.lastViewportAt, p.target);
    }
};
