#include "app/input/InputInjectionEngine.h"

#include "tests/app/input/InputTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace druvel::input {
namespace {

using namespace testing;
using protocol::MouseButton;
using protocol::MouseButtons;
using T = SyntheticEventType;

class PointerInjectionTest : public ::testing::Test {
protected:
    PointerInjectionTest() { h.systemDisplays[1] = DisplayRect{{0, 0}, {1920, 1080}}; }

    EngineHarness h;
    InputInjectionEngine& engine = *h.engine;

    // Moves virtual time forward (milliseconds); the engine's clock follows it.
    void wait(std::uint64_t milliseconds) { h.executor.advance(milliseconds * 1000); }
};

TEST_F(PointerInjectionTest, PositionsAreClampedInsideTheDisplay) {
    struct Row {
        double x, y;
        DisplayPoint expected;
    };
    const std::vector<Row> rows{
        {-5, 20, {0, 20}},
        {5000, 2000, {1919.99, 1079.99}},
        {-0.0, 1079.995, {0, 1079.99}},
        {1919.99, 0, {1919.99, 0}},
        {960.5, 540.25, {960.5, 540.25}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(engine.globalPoint(DisplayID{1}, {row.x, row.y}), row.expected) << row.x << ", " << row.y;
    }
    // A display narrower than the margin maps everything to its origin.
    h.systemDisplays[3] = DisplayRect{{100, 50}, {0.005, 10}};
    EXPECT_EQ(engine.globalPoint(DisplayID{3}, {7, 3}), (DisplayPoint{100, 53}));
}

TEST_F(PointerInjectionTest, ADisplayFromTheListIsUsedWhenTheSystemDoesNotKnowIt) {
    engine.setDisplays({displayInfo(1, 0, 0, 1920, 1080), displayInfo(2, 1920, 0, 1280, 800)});
    ASSERT_TRUE(engine.apply(motion(1, 2, 10, 10)));
    EXPECT_EQ(h.posted(), std::vector<SyntheticEvent>{moved(1930, 10, 0, 0)});

    // The list replaces what was known: display 2 is forgotten, display 1 still comes from the system.
    engine.setDisplays({});
    EXPECT_FALSE(engine.apply(motion(2, 2, 10, 10)));
    EXPECT_TRUE(engine.apply(motion(3, 1, 10, 10)));
}

TEST_F(PointerInjectionTest, TheSystemsBoundsWinOverTheListUnlessEmpty) {
    h.systemDisplays[4] = DisplayRect{{-1000, 0}, {1000, 700}};
    h.systemDisplays[5] = DisplayRect{{3000, 0}, {0, 0}};
    engine.setDisplays({displayInfo(4, 50, 50, 10, 10), displayInfo(5, 1920, 0, 100, 100)});
    EXPECT_EQ(engine.displayRect(DisplayID{4}), (DisplayRect{{-1000, 0}, {1000, 700}}));
    EXPECT_EQ(engine.displayRect(DisplayID{5}), (DisplayRect{{1920, 0}, {100, 100}}));
    EXPECT_FALSE(engine.displayRect(DisplayID{6}));
}

TEST_F(PointerInjectionTest, MotionWithoutAPointIsRefusedAndLeavesLastAppliedAlone) {
    ASSERT_TRUE(engine.apply(motion(5, 1, 10, 10)));
    h.posted();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(engine.apply(motion(6, 1, nan, 10)));
    EXPECT_FALSE(engine.apply(motion(7, 1, 10, inf)));
    EXPECT_FALSE(engine.apply(motion(8, 1, -inf, 0)));
    EXPECT_FALSE(engine.apply(motion(9, 77, 10, 10))); // unknown display
    EXPECT_TRUE(h.posted().empty());
    EXPECT_EQ(engine.lastApplied(), InputSequence{5});
}

TEST_F(PointerInjectionTest, MotionNotNewerThanTheLastAppliedEventIsRefused) {
    ASSERT_TRUE(engine.apply(keyEvent(20, 0x00, true)));
    h.posted();
    EXPECT_FALSE(engine.apply(motion(20, 1, 10, 10)));
    EXPECT_FALSE(engine.apply(motion(19, 1, 10, 10)));
    EXPECT_TRUE(h.posted().empty());
    EXPECT_TRUE(engine.apply(motion(21, 1, 10, 10)));
}

TEST_F(PointerInjectionTest, DeltasAreRoundedHalfAwayFromZero) {
    engine.apply(motion(1, 1, 100.2, 50));
    engine.apply(motion(2, 1, 103.7, 50));   // +3.5
    engine.apply(motion(3, 1, 100.2, 52.5)); // -3.5, +2.5
    engine.apply(motion(4, 1, 100.6, 52.1)); // +0.4, -0.4
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{moved(100.2, 50, 0, 0), moved(103.7, 50, 4, 0),
                                                       moved(100.2, 52.5, -4, 3), moved(100.6, 52.1, 0, 0)}));
}

TEST_F(PointerInjectionTest, HeldButtonsTurnMotionIntoDragsWithTheLastClickCount) {
    engine.apply(motion(1, 1, 10, 10));
    engine.apply(press(2, 1, 10, 10, MouseButton::left, true, 2));
    h.posted();
    engine.apply(motion(3, 1, 20, 10));
    engine.apply(press(4, 1, 20, 10, MouseButton::left, false, 2));
    engine.apply(motion(5, 1, 30, 10));
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{
                              dragged(T::leftMouseDragged, 0, 20, 10, 10, 0, 2),
                              button(T::leftMouseUp, 0, 20, 10, 2, 0.0),
                              moved(30, 10, 10, 0),
                          }));
}

TEST_F(PointerInjectionTest, TheDragTypeFollowsTheFirstHeldButtonInLeftRightMiddleOrder) {
    engine.apply(motion(1, 1, 10, 10, MouseButtons::right | MouseButtons::middle));
    engine.apply(motion(2, 1, 11, 10, MouseButtons::middle));
    engine.apply(motion(3, 1, 12, 10, MouseButtons::left | MouseButtons::right));
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{
                              dragged(T::rightMouseDragged, 1, 10, 10, 0, 0, 1),
                              dragged(T::otherMouseDragged, 2, 11, 10, 1, 0, 1),
                              dragged(T::leftMouseDragged, 0, 12, 10, 1, 0, 1),
                          }));
    EXPECT_TRUE(engine.heldButtons().empty()); // reported buttons are not held state
}

TEST_F(PointerInjectionTest, ClickStatesAndPressureOfPressesAndReleases) {
    engine.apply(motion(1, 1, 10, 10));
    h.posted();
    engine.apply(press(2, 1, 10, 10, MouseButton::right, true, 0));
    engine.apply(press(3, 1, 10, 10, MouseButton::right, false, 0));
    engine.apply(press(4, 1, 10, 10, MouseButton::middle, true, 3));
    engine.apply(press(5, 1, 10, 10, MouseButton::middle, true, 3));
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{
                              button(T::rightMouseDown, 1, 10, 10, 1, 1.0),
                              button(T::rightMouseUp, 1, 10, 10, 1, 0.0),
                              button(T::otherMouseDown, 2, 10, 10, 3, 1.0),
                              button(T::otherMouseDown, 2, 10, 10, 3, 1.0),
                          }));
    EXPECT_EQ(engine.heldButtons(), std::vector<MouseButton>{MouseButton::middle});
    EXPECT_EQ(engine.lastClickCount(), 3);
}

TEST_F(PointerInjectionTest, AButtonOnAnUnknownDisplayActsAtTheLastPosition) {
    engine.apply(motion(1, 1, 40, 30));
    h.posted();
    engine.apply(press(2, 77, 500, 500, MouseButton::left, true));
    EXPECT_EQ(h.posted(), std::vector<SyntheticEvent>{button(T::leftMouseDown, 0, 40, 30, 1, 1.0)});
    EXPECT_EQ(engine.heldButtons(), std::vector<MouseButton>{MouseButton::left});
}

TEST_F(PointerInjectionTest, TheRememberedPositionIsTrustedFor250Milliseconds) {
    engine.apply(motion(1, 1, 100, 100));
    h.posted();
    h.backend->setPointer(DisplayPoint{600, 400}); // the local user moved the pointer
    wait(100);
    engine.apply(press(2, 1, 100.0009, 99.9991, MouseButton::left, true));
    engine.apply(press(3, 1, 100, 100, MouseButton::left, false));
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{button(T::leftMouseDown, 0, 100.0009, 99.9991, 1, 1.0),
                                                       button(T::leftMouseUp, 0, 100, 100, 1, 0.0)}));
    EXPECT_EQ(h.backend->pointerReads(), 0);

    wait(300);
    engine.apply(press(4, 1, 100, 100, MouseButton::left, true));
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{moved(100, 100, 0, 0),
                                                       button(T::leftMouseDown, 0, 100, 100, 1, 1.0)}));
}

TEST_F(PointerInjectionTest, AfterTheTrustIntervalThePointerThatIsAlreadyThereIsNotMoved) {
    engine.apply(motion(1, 1, 100, 100));
    h.posted();
    wait(300);
    h.backend->setPointer(DisplayPoint{200, 100});
    engine.apply(press(2, 1, 200, 100, MouseButton::left, true));
    // Held: the pointer is already at the target, nothing is moved.
    EXPECT_EQ(h.posted(), std::vector<SyntheticEvent>{button(T::leftMouseDown, 0, 200, 100, 1, 1.0)});
}

TEST_F(PointerInjectionTest, ModifiersOfMotionArePressedFirstAndCapsLockIsFollowed) {
    engine.apply(motion(1, 1, 10, 10, {}, KeyModifiers::shift | KeyModifiers::capsLock));
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{flagsChanged(0x38, 0x30102),
                                                       moved(10, 10, 0, 0, 0x30102)}));
    EXPECT_TRUE(engine.capsLockOn());
    engine.apply(motion(2, 1, 11, 10));
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{flagsChanged(0x38, 0x100), moved(11, 10, 1, 0)}));
    EXPECT_FALSE(engine.capsLockOn());
}

TEST_F(PointerInjectionTest, AFailedButtonEventChangesNoHeldState) {
    engine.apply(motion(1, 1, 10, 10));
    h.posted();
    h.source->failMouse = true;
    engine.apply(press(2, 1, 10, 10, MouseButton::left, true, 2));
    EXPECT_TRUE(h.posted().empty());
    EXPECT_TRUE(engine.heldButtons().empty());
    EXPECT_EQ(engine.lastClickCount(), 1);
}

} // namespace
} // namespace druvel::input
