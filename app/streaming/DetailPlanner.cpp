#include "app/streaming/DetailPlanner.h"

#include "platform/Saturating.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace druvel::streaming {

namespace {

using protocol::DisplayRect;
using protocol::DisplaySize;

// Sides of the kept region are compared with this tolerance, points.
constexpr double keepTolerance = 0.000001;
// A report at most this many sequence numbers behind the stored one is stale.
constexpr std::uint32_t staleWindow = 63;

struct Scales {
    double view = 0;    // the client's pixels per point at its current zoom
    double base = 0;    // the base layer's pixels per point
    double native = 0;  // the display's own pixels per point

    double ratio() const { return std::min(native, view) / base; }
};

bool finite(const protocol::ViewportUpdate& v) {
    return std::isfinite(v.visibleRect.origin.x) && std::isfinite(v.visibleRect.origin.y) &&
           std::isfinite(v.visibleRect.size.width) && std::isfinite(v.visibleRect.size.height) &&
           std::isfinite(v.velocity.width) && std::isfinite(v.velocity.height);
}

// None for unusable input. A report with any non-finite field counts as unusable: its values would
// otherwise reach the placement and the capture's source rectangle.
std::optional<Scales> scales(const protocol::ViewportUpdate& v, const DetailContext& c) {
    const auto& display = c.display;
    if (!finite(v) || !(v.visibleRect.size.width > 0) || !(v.visibleRect.size.height > 0) ||
        v.viewPixelSize.width <= 0 || v.viewPixelSize.height <= 0 || !(display.size.width > 0) ||
        !(display.size.height > 0) || display.pixelSize.width <= 0 || c.baseEncodedSize.width <= 0) {
        return std::nullopt;
    }
    return Scales{static_cast<double>(v.viewPixelSize.width) / v.visibleRect.size.width,
                  static_cast<double>(c.baseEncodedSize.width) / display.size.width,
                  static_cast<double>(display.pixelSize.width) / display.size.width};
}

std::int32_t alignedLength(double x, const DetailTuning& tuning) {
    const std::int64_t a = tuning.alignment >= 3 ? tuning.alignment : 2;
    const std::int64_t whole = platform::clampToInteger<std::int64_t>(std::floor(x));
    const std::int64_t length = std::max(whole / a * a, tuning.minimumOutput);
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(length, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

DetailShape makeShape(const protocol::ViewportUpdate& v, const DetailContext& c, const Scales& s,
                      const DetailTuning& tuning) {
    const DisplaySize display = c.display.size;
    const DisplaySize visible = v.visibleRect.size;
    double scale = std::min(s.view, s.native);
    const double factor = std::min(s.view * tuning.outputOversample / scale, tuning.maxRegionFactor);
    double regionWidth = std::min(display.width, visible.width * factor);
    double regionHeight = std::min(display.height, visible.height * factor);

    std::optional<double> cap;
    for (std::int64_t limit : {tuning.maxOutputPixels, c.maxOutputPixels}) {
        if (limit > 0) {
            cap = cap ? std::min(*cap, static_cast<double>(limit)) : static_cast<double>(limit);
        }
    }
    if (cap && regionWidth * regionHeight * scale * scale > *cap) {
        const double smaller = std::max(std::min(1 + 2 * tuning.minimumMarginFraction, factor),
                                        factor * std::sqrt(*cap / (regionWidth * regionHeight * scale * scale)));
        regionWidth = std::min(display.width, visible.width * smaller);
        regionHeight = std::min(display.height, visible.height * smaller);
        const double pixels = regionWidth * regionHeight * scale * scale;
        if (pixels > *cap) {
            scale *= std::sqrt(*cap / pixels);
        }
    }

    const std::int32_t outputWidth = alignedLength(scale * regionWidth, tuning);
    const std::int32_t outputHeight = alignedLength(scale * regionHeight, tuning);
    return DetailShape{
        c.display.id,
        DisplaySize{std::min(display.width, outputWidth / scale), std::min(display.height, outputHeight / scale)},
        protocol::PixelSize{outputWidth, outputHeight},
        c.showsCursor,
    };
}

bool needsReshape(const DetailShape& current, const DetailShape& candidate, double tolerance) {
    if (current.regionSize.width > 0) {
        const double candidateScale =
            candidate.regionSize.width > 0 ? candidate.outputSize.width / candidate.regionSize.width : 0.0;
        const double currentScale = current.outputSize.width / current.regionSize.width;
        if (currentScale > 0 && std::fabs(candidateScale / currentScale - 1) > tolerance) {
            return true;
        }
        if (std::fabs(candidate.regionSize.width / current.regionSize.width - 1) > tolerance) {
            return true;
        }
    }
    return current.regionSize.height > 0 &&
           std::fabs(candidate.regionSize.height / current.regionSize.height - 1) > tolerance;
}

DisplayRect clip(const DisplayRect& r, double width, double height) {
    const double x0 = std::min(std::max(r.origin.x, 0.0), width);
    const double y0 = std::min(std::max(r.origin.y, 0.0), height);
    const double x1 = std::min(std::max(r.origin.x + r.size.width, 0.0), width);
    const double y1 = std::min(std::max(r.origin.y + r.size.height, 0.0), height);
    return DisplayRect{{x0, y0}, {std::max(x1 - x0, 0.0), std::max(y1 - y0, 0.0)}};
}

// One axis of the centring: the region's origin along it.
double centred(double visibleOrigin, double visibleLength, double speed, double regionLength,
               double displayLength, const DetailTuning& tuning) {
    const double slack =
        std::max(0.0, (regionLength - visibleLength) * 0.5 - visibleLength * tuning.minimumMarginFraction);
    const double lead = std::clamp(speed * tuning.velocityLeadSeconds, -slack, slack);
    const double origin = visibleOrigin + visibleLength * 0.5 + lead - regionLength * 0.5;
    if (origin <= 0) {
        return 0;
    }
    return std::min(std::max(displayLength - regionLength, 0.0), origin);
}

DisplayRect placement(const DetailShape& shape, const std::optional<DisplayRect>& previous, bool settled,
                      const protocol::ViewportUpdate& viewport, const DetailContext& context,
                      const DetailTuning& tuning) {
    const double rw = shape.regionSize.width;
    const double rh = shape.regionSize.height;
    const double W = context.display.size.width;
    const double H = context.display.size.height;
    const DisplayRect v = clip(viewport.visibleRect, W, H);
    const double vx = v.origin.x, vy = v.origin.y, vw = v.size.width, vh = v.size.height;

    if (!settled && previous && previous->size == shape.regionSize) {
        const DisplayRect& p = *previous;
        const double m = tuning.moveTriggerFraction;
        const bool keeps = vx - p.origin.x >= std::min(vx, m * vw) - keepTolerance &&
                           vy - p.origin.y >= std::min(vy, m * vh) - keepTolerance &&
                           (p.origin.x + p.size.width) - (vx + vw) >= std::min(W - (vx + vw), m * vw) - keepTolerance &&
                           (p.origin.y + p.size.height) - (vy + vh) >= std::min(H - (vy + vh), m * vh) - keepTolerance;
        if (keeps) {
            return p;
        }
    }

    double x = centred(vx, vw, viewport.velocity.width, rw, W, tuning);
    double y = centred(vy, vh, viewport.velocity.height, rh, H, tuning);

    // Snap to whole display pixels, then back inside the display.
    const double pixelsPerPoint =
        context.display.pixelSize.width < 1 ? 1.0 : static_cast<double>(context.display.pixelSize.width) / W;
    x = std::round(x * pixelsPerPoint) / pixelsPerPoint;
    y = std::round(y * pixelsPerPoint) / pixelsPerPoint;
    x = std::min(std::max(W - rw, 0.0), x);
    y = std::min(std::max(H - rh, 0.0), y);
    return DisplayRect{{x, y}, {rw, rh}};
}

} // namespace

std::optional<std::uint64_t> DetailPlanner::setContext(std::optional<DetailContext> newContext, std::uint64_t now) {
    const bool drop = context.has_value() != newContext.has_value() ||
                      (context && newContext && context->display.id != newContext->display.id);
    if (drop) {
        viewport.reset();
    }
    context = std::move(newContext);
    return evaluate(now);
}

std::optional<std::uint64_t> DetailPlanner::updateViewport(const protocol::ViewportUpdate& update, std::uint64_t now) {
    if (viewport && viewport->displayID == update.displayID) {
        const std::uint32_t ahead = update.sequence - viewport->sequence;
        if (static_cast<std::uint32_t>(ahead + staleWindow) <= staleWindow) {
            return std::nullopt;
        }
    }
    viewport = update;
    lastViewportAt = now;
    return evaluate(now);
}

std::optional<std::uint64_t> DetailPlanner::evaluate(std::uint64_t now) {
    const auto s = context && viewport && viewport->displayID == context->display.id ? scales(*viewport, *context)
                                                                                      : std::nullopt;
    if (!s) {
        target.reset();
        return std::nullopt;
    }
    const double ratio = s->ratio();

    bool settled = false;
    std::optional<std::uint64_t> wake;
    if (!viewport->isInteracting) {
        const std::uint64_t deadline = platform::saturatingAdd(lastViewportAt, tuning.settleMicroseconds);
        if (now < deadline) {
            wake = deadline;
        } else {
            settled = true;
        }
    }

    if (!target) {
        if (!(ratio > tuning.activationRatio) || !settled) {
            return !(ratio > tuning.activationRatio) ? std::nullopt : wake;
        }
        const DetailShape shape = makeShape(*viewport, *context, *s, tuning);
        target = DetailTarget{shape, placement(shape, std::nullopt, settled, *viewport, *context, tuning)};
        return std::nullopt;
    }

    if (ratio < tuning.deactivationRatio) {
        target.reset();
        return std::nullopt;
    }

    const DetailShape candidate = makeShape(*viewport, *context, *s, tuning);
    const DetailShape& current = target->shape;
    DetailShape chosen = current;
    if (current.displayID != viewport->displayID || current.showsCursor != context->showsCursor) {
        chosen = candidate;
    } else if (settled && needsReshape(current, candidate, tuning.reshapeTolerance)) {
        chosen = candidate;
    }
    const std::optional<DisplayRect> previous =
        chosen == current ? std::optional<DisplayRect>(target->sourceRect) : std::nullopt;
    const DisplayRect sourceRect = placement(chosen, previous, settled, *viewport, *context, tuning);
    target = DetailTarget{chosen, sourceRect};
    return wake;
}

} // namespace druvel::streaming
