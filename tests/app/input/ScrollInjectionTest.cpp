#include "app/input/InputInjectionEngine.h"

#include "app/input/KeyboardMapping.h"
#include "tests/app/input/InputTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace druvel::input {
namespace {

using namespace testing;
using protocol::MomentumPhase;
using protocol::ScrollPhase;

protocol::ScrollEvent scroll(std::uint32_t sequence, double x, double y, double dx, double dy,
                             ScrollPhase phase = ScrollPhase::none, MomentumPhase momentum = MomentumPhase::none,
                             KeyModifiers modifiers = {}) {
    protocol::ScrollEvent e;
    e.sequence = InputSequence{sequence};
    e.displayID = DisplayID{1};
    e.location = {x, y};
    e.deltaX = dx;
    e.deltaY = dy;
    e.phase = phase;
    e.momentumPhase = momentum;
    e.modifiers = modifiers;
    return e;
}

// A posted scroll-wheel event: whole pixels (vertical, horizontal), the sanitised deltas and the
// two phase fields as written.
SyntheticEvent wheel(double x, double y, std::int32_t vertical, std::int32_t horizontal, double dy, double dx,
                     std::int64_t phase, std::int64_t momentum, std::uint64_t flags = 0x100) {
    SyntheticEvent e;
    e.type = SyntheticEventType::scrollWheel;
    e.location = {x, y};
    e.scrollUnit = ScrollEventUnit::pixel;
    e.wheelCount = 2;
    e.wheelDeltas = {vertical, horizontal, 0};
    e.integerFields[EventField::scrollIsContinuous] = 1;
    e.integerFields[EventField::scrollPointDeltaAxis1] = vertical;
    e.integerFields[EventField::scrollPointDeltaAxis2] = horizontal;
    e.doubleFields[EventField::scrollFixedPtDeltaAxis1] = dy;
    e.doubleFields[EventField::scrollFixedPtDeltaAxis2] = dx;
    e.integerFields[EventField::scrollPhase] = phase;
    e.integerFields[EventField::scrollMomentumPhase] = momentum;
    return tagged(e, flags);
}

class ScrollInjectionTest : public ::testing::Test {
protected:
    ScrollInjectionTest() { h.systemDisplays[1] = DisplayRect{{0, 0}, {1920, 1080}}; }

    // The vertical whole pixels posted for each delta, one changed step each.
    std::vector<std::int32_t> verticalSteps(const std::vector<double>& deltas) {
        std::vector<std::int32_t> steps;
        for (const double delta : deltas) {
            engine.apply(scroll(next++, 10, 10, 0, delta, ScrollPhase::changed));
            const auto posted = h.posted();
            steps.push_back(posted.empty() ? -99 : posted.back().wheelDeltas[0]);
        }
        return steps;
    }

    EngineHarness h;
    InputInjectionEngine& engine = *h.engine;
    std::uint32_t next = 1;
};

TEST_F(ScrollInjectionTest, WholePixelsRoundHalfToEvenAndCarryTheRest) {
    struct Row {
        std::vector<double> deltas;
        std::vector<std::int32_t> pixels;
        double residual;
    };
    const std::vector<Row> rows{
        {{0.4, 0.4, 0.4}, {0, 1, 0}, 0.2},
        {{2.5, 0.5}, {2, 1}, 0.0},
        {{1.5}, {2}, -0.5},
        {{1.5, -0.2}, {2, -1}, 0.3},
        {{-0.6, -0.6}, {-1, 0}, -0.2},
        {{3.5, 3.5}, {4, 3}, 0.0},
    };
    for (const auto& row : rows) {
        engine.apply(scroll(next++, 10, 10, 0, 0, ScrollPhase::began)); // forgets what was carried
        h.posted();
        EXPECT_EQ(verticalSteps(row.deltas), row.pixels) << "row " << (&row - rows.data());
        EXPECT_NEAR(engine.scrollResidualY(), row.residual, 1e-9) << "row " << (&row - rows.data());
        EXPECT_EQ(engine.scrollResidualX(), 0.0);
    }
}

TEST_F(ScrollInjectionTest, ABeginningGestureOrMomentumForgetsTheCarriedFraction) {
    for (const auto& start : {scroll(0, 10, 10, 0, 0.4, ScrollPhase::began),
                              scroll(0, 10, 10, 0, 0.4, ScrollPhase::mayBegin),
                              scroll(0, 10, 10, 0, 0.4, ScrollPhase::none, MomentumPhase::began)}) {
        verticalSteps({0.4, 0.4, 0.4}); // carries 0.2
        auto event = start;
        event.sequence = InputSequence{next++};
        engine.apply(event);
        const auto posted = h.posted();
        ASSERT_FALSE(posted.empty());
        EXPECT_EQ(posted.back().wheelDeltas[0], 0) << "0.2 + 0.4 would have given a pixel";
        EXPECT_NEAR(engine.scrollResidualY(), 0.4, 1e-9);
    }
    // Any other step keeps it, and an axis without movement keeps its own.
    engine.apply(scroll(next++, 10, 10, 0.75, 0.2, ScrollPhase::changed));
    EXPECT_EQ(h.posted().back().wheelDeltas, (std::array<std::int32_t, 3>{1, 1, 0}));
    engine.apply(scroll(next++, 10, 10, 0, 0, ScrollPhase::ended));
    EXPECT_NEAR(engine.scrollResidualY(), -0.4, 1e-9);
    EXPECT_NEAR(engine.scrollResidualX(), -0.25, 1e-9);
}

TEST_F(ScrollInjectionTest, DeltasAreSanitisedBeforeRounding) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double dx, dy;
        std::int32_t horizontal, vertical;
        double fixedX, fixedY;
    };
    const std::vector<Row> rows{
        {inf, -inf, 0, 0, 0, 0},
        {nan, 3, 0, 3, 0, 3},
        {1e9, -1e9, 100'000, -100'000, 100'000, -100'000},
        {-100'000.4, 7.25, -100'000, 7, -100'000, 7.25},
    };
    for (const auto& row : rows) {
        engine.apply(scroll(next++, 10, 10, row.dx, row.dy, ScrollPhase::mayBegin));
        const auto posted = h.posted();
        ASSERT_FALSE(posted.empty());
        const SyntheticEvent& e = posted.back();
        EXPECT_EQ(e.wheelDeltas, (std::array<std::int32_t, 3>{row.vertical, row.horizontal, 0}));
        EXPECT_EQ(e.integerField(EventField::scrollPointDeltaAxis1), row.vertical);
        EXPECT_EQ(e.integerField(EventField::scrollPointDeltaAxis2), row.horizontal);
        EXPECT_EQ(e.doubleField(EventField::scrollFixedPtDeltaAxis1), row.fixedY);
        EXPECT_EQ(e.doubleField(EventField::scrollFixedPtDeltaAxis2), row.fixedX);
    }
}

TEST_F(ScrollInjectionTest, PhasesAreWrittenInTheEventsOwnNumbers) {
    struct Row {
        ScrollPhase phase;
        MomentumPhase momentum;
        std::int64_t phaseField, momentumField;
    };
    const std::vector<Row> rows{
        {ScrollPhase::none, MomentumPhase::none, 0, 0},      {ScrollPhase::began, MomentumPhase::none, 1, 0},
        {ScrollPhase::changed, MomentumPhase::none, 2, 0},   {ScrollPhase::ended, MomentumPhase::none, 4, 0},
        {ScrollPhase::cancelled, MomentumPhase::none, 8, 0}, {ScrollPhase::mayBegin, MomentumPhase::none, 128, 0},
        {ScrollPhase::none, MomentumPhase::began, 0, 1},     {ScrollPhase::none, MomentumPhase::changed, 0, 2},
        {ScrollPhase::none, MomentumPhase::ended, 0, 3},
    };
    for (const auto& row : rows) {
        engine.apply(scroll(next++, 10, 10, 0, 0, row.phase, row.momentum));
        const auto posted = h.posted();
        ASSERT_FALSE(posted.empty());
        EXPECT_EQ(posted.back().integerField(EventField::scrollPhase), row.phaseField);
        EXPECT_EQ(posted.back().integerField(EventField::scrollMomentumPhase), row.momentumField);
    }
}

TEST_F(ScrollInjectionTest, AGestureStartsWhereTheClientPointsAndMomentumNeverMovesThePointer) {
    h.backend->setPointer(DisplayPoint{500, 500});
    engine.apply(scroll(1, 100, 200, 0, 3, ScrollPhase::began, MomentumPhase::none, KeyModifiers::shift));
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{flagsChanged(0x38, 0x20102), moved(100, 200, 0, 0, 0x20102),
                                                       wheel(100, 200, 3, 0, 3, 0, 1, 0, 0x20102)}));
    EXPECT_TRUE(engine.scrollGestureActive());

    // Later steps stay where the pointer is, wherever the client says it is now.
    engine.apply(scroll(2, 300, 300, -2, 0, ScrollPhase::changed));
    engine.apply(scroll(3, 300, 300, 0, 0, ScrollPhase::ended));
    EXPECT_FALSE(engine.scrollGestureActive());
    engine.apply(scroll(4, 300, 300, 0, 12, ScrollPhase::none, MomentumPhase::began));
    EXPECT_TRUE(engine.momentumActive());
    engine.apply(scroll(5, 300, 300, 0, 0, ScrollPhase::none, MomentumPhase::ended));
    EXPECT_FALSE(engine.momentumActive());
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{flagsChanged(0x38, 0x100), wheel(100, 200, 0, -2, 0, -2, 2, 0),
                                                       wheel(100, 200, 0, 0, 0, 0, 4, 0),
                                                       wheel(100, 200, 12, 0, 12, 0, 0, 1),
                                                       wheel(100, 200, 0, 0, 0, 0, 0, 3)}));

    // A plain wheel step points anew.
    engine.apply(scroll(6, 40, 50, 0, -1));
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{moved(40, 50, -60, -150), wheel(40, 50, -1, 0, -1, 0, 0, 0)}));
}

TEST_F(ScrollInjectionTest, WithoutAKnownPointerAStepGoesToTheMappedPointThenTheSystemPointer) {
    // A changed step on a known display, pointer never placed: the mapped point, no motion.
    engine.apply(scroll(1, 30, 40, 0, 1, ScrollPhase::changed));
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{wheel(30, 40, 1, 0, 1, 0, 2, 0)}));
    // An unknown display: the system's pointer, else the origin.
    auto unknown = scroll(2, 30, 40, 0, 1, ScrollPhase::began);
    unknown.displayID = DisplayID{9};
    engine.apply(unknown);
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{wheel(0, 0, 1, 0, 1, 0, 1, 0)}));
    h.backend->setPointer(DisplayPoint{7, 8});
    unknown.sequence = InputSequence{3};
    engine.apply(unknown);
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{wheel(7, 8, 1, 0, 1, 0, 1, 0)}));
}

TEST_F(ScrollInjectionTest, ReleasingEverythingEndsMomentumThenTheGesture) {
    engine.apply(scroll(1, 100, 200, 0, 5, ScrollPhase::began));
    engine.apply(scroll(2, 100, 200, 0, 0, ScrollPhase::none, MomentumPhase::changed));
    engine.apply(scroll(3, 100, 200, 0, 5, ScrollPhase::changed)); // a new gesture during momentum
    h.posted();
    ASSERT_TRUE(engine.momentumActive());
    ASSERT_TRUE(engine.scrollGestureActive());
    engine.releaseAll();
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{wheel(100, 200, 0, 0, 0, 0, 0, 3),
                                                       wheel(100, 200, 0, 0, 0, 0, 4, 0)}));
    EXPECT_FALSE(engine.momentumActive());
    EXPECT_FALSE(engine.scrollGestureActive());
}

TEST_F(ScrollInjectionTest, StickyCommandJoinsTheScrollAndCapsLockFollowsTheEvent) {
    engine.apply(protocol::SystemActionEvent{InputSequence{1}, protocol::SystemAction::appSwitcher});
    h.posted();
    engine.apply(scroll(2, 100, 200, 0, 1, ScrollPhase::none, MomentumPhase::none, KeyModifiers::capsLock));
    EXPECT_TRUE(engine.capsLockOn());
    // The switcher's held Command is Alt here.
    constexpr std::uint64_t flags = KeyboardMapping::desktopAltMask | 0x10100;
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{moved(100, 200, 0, 0, flags),
                                                       wheel(100, 200, 1, 0, 1, 0, 0, 0, flags)}));
}

} // namespace
} // namespace druvel::input
