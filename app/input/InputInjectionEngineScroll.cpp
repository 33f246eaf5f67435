// Scrolling: a client scroll step becomes a continuous pixel scroll-wheel event carrying the
// client's gesture and momentum phases. Deltas are sanitised (non-finite → 0, clamped to
// ±100,000 pixels), rounded to whole pixels half to even, and the fraction left over is carried to
// the next step of the same axis, so slow scrolling still moves content. A fresh gesture or
// momentum start forgets the carried fractions. A gesture starts where the client points; its
// later steps, and momentum, stay wherever the pointer is and never move it.

#include "app/input/InputInjectionEngine.h"

#include "app/input/KeyboardMapping.h"
#include "platform/Saturating.h"

#include <algorithm>
#include <cmath>

namespace druvel::input {

using protocol::DisplayPoint;
using protocol::KeyModifiers;
using protocol::MomentumPhase;
using protocol::ScrollPhase;

namespace {

constexpr double largestScrollDelta = 100'000.0;

// The value the event's scroll phase field takes for each client phase.
std::int64_t scrollPhaseField(ScrollPhase phase) {
    switch (phase) {
    case ScrollPhase::none: return 0;
    case ScrollPhase::began: return 1;
    case ScrollPhase::changed: return 2;
    case ScrollPhase::ended: return 4;
    case ScrollPhase::cancelled: return 8;
    case ScrollPhase::mayBegin: return 128;
    }
    return 0;
}

double sanitisedDelta(double delta) {
    if (!std::isfinite(delta)) {
        return 0;
    }
    return std::clamp(delta, -largestScrollDelta, largestScrollDelta);
}

// Rounds to the nearest integer, ties to even, whatever the floating-point environment says.
double roundHalfToEven(double value) {
    const double down = std::floor(value);
    const double fraction = value - down;
    if (fraction < 0.5) {
        return down;
    }
    if (fraction > 0.5) {
        return down + 1;
    }
    return std::fmod(down, 2.0) == 0 ? down : down + 1;
}

// The whole pixels to post for `delta` with the fraction carried in `residual`. A carried fraction
// never makes a step move against its own direction.
std::int32_t wholePixels(double delta, double& residual) {
    if (delta == 0) {
        return 0;
    }
    const double total = residual + delta;
    double rounded = roundHalfToEven(total);
    if (rounded != 0 && (rounded > 0) != (delta > 0)) {
        rounded = 0;
    }
    residual = total - rounded;
    // |delta| ≤ 100,000 and |residual| stays below 1, so this always fits.
    return platform::clampToInteger<std::int32_t>(rounded);
}

} // namespace

void InputInjectionEngine::applyScroll(const protocol::ScrollEvent& scroll) {
    setCapsLock(scroll.modifiers);
    const KeyModifiers wanted = scroll.modifiers | stickyModifiers_;
    syncModifierKeys(wanted);
    const std::uint64_t flags = modifierFlags(wanted, 0);

    const std::optional<DisplayPoint> mapped = globalPoint(scroll.displayID, scroll.location);
    const bool startsHere = scroll.phase == ScrollPhase::began || scroll.phase == ScrollPhase::mayBegin ||
                            (scroll.phase == ScrollPhase::none && scroll.momentumPhase == MomentumPhase::none);
    DisplayPoint location;
    if (startsHere && mapped) {
        movePointerIfNeeded(flags, *mapped);
        location = *mapped;
    } else if (pointerLocation_) {
        location = *pointerLocation_;
    } else if (mapped) {
        location = *mapped;
    } else {
        location = deps_.poster->currentPointerLocation().value_or(DisplayPoint::zero());
    }

    if (scroll.momentumPhase == MomentumPhase::began || scroll.phase == ScrollPhase::began ||
        scroll.phase == ScrollPhase::mayBegin) {
        scrollResidualX_ = 0;
        scrollResidualY_ = 0;
    }

    const double dx = sanitisedDelta(scroll.deltaX);
    const double dy = sanitisedDelta(scroll.deltaY);
    const std::int32_t horizontal = wholePixels(dx, scrollResidualX_);
    const std::int32_t vertical = wholePixels(dy, scrollResidualY_);

    auto event = deps_.eventSource->createScrollWheelEvent(ScrollEventUnit::pixel, 2, vertical, horizontal, 0);
    if (!event) {
        return;
    }
    event->location = location;
    event->integerFields[EventField::scrollIsContinuous] = 1;
    event->integerFields[EventField::scrollPointDeltaAxis1] = vertical;
    event->integerFields[EventField::scrollPointDeltaAxis2] = horizontal;
    event->doubleFields[EventField::scrollFixedPtDeltaAxis1] = dy;
    event->doubleFields[EventField::scrollFixedPtDeltaAxis2] = dx;
    event->integerFields[EventField::scrollPhase] = scrollPhaseField(scroll.phase);
    event->integerFields[EventField::scrollMomentumPhase] = protocol::rawValue(scroll.momentumPhase);
    post(std::move(*event), flags);

    switch (scroll.phase) {
    case ScrollPhase::began:
    case ScrollPhase::changed:
    case ScrollPhase::mayBegin: scrollGestureActive_ = true; break;
    case ScrollPhase::ended:
    case ScrollPhase::cancelled: scrollGestureActive_ = false; break;
    case ScrollPhase::none: break;
    }
    switch (scroll.momentumPhase) {
    case MomentumPhase::began:
    case MomentumPhase::changed:
        momentumActive_ = true;
        scrollGestureActive_ = false;
        break;
    case MomentumPhase::ended: momentumActive_ = false; break;
    case MomentumPhase::none: break;
    }
}

} // namespace druvel::input
