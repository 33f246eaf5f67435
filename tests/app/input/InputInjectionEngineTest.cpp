#include "app/input/InputInjectionEngine.h"
#include "app/input/KeyboardMapping.h"

#include "tests/app/input/InputTestSupport.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace druvel::input {
namespace {

using namespace testing;
using protocol::MouseButton;

TEST(KeyboardMappingTest, ModifierKeysAreTheFamiliesCapsLockAndFn) {
    for (std::uint16_t code : {0x3B, 0x3E, 0x3A, 0x3D, 0x38, 0x3C, 0x37, 0x36, 0x39, 0x3F}) {
        EXPECT_TRUE(KeyboardMapping::isModifierKey(code)) << code;
    }
    for (std::uint16_t code : {0x00, 0x24, 0x35, 0x40, 0x7E, 0x3FF}) {
        EXPECT_FALSE(KeyboardMapping::isModifierKey(code)) << code;
    }
}

TEST(KeyboardMappingTest, SpecialKeysCarryExtraFlags) {
    const std::vector<std::tuple<std::uint16_t, std::uint64_t>> rows{
        {0x7B, 0xA00000}, {0x7E, 0xA00000},                   // arrows: numeric pad and fn
        {0x7A, 0x800000}, {0x60, 0x800000}, {0x72, 0x800000}, // F1, F5, help
        {0x5A, 0x800000}, {0x73, 0x800000},                   // F20, home
        {0x4C, 0x200000}, {0x57, 0x200000}, {0x41, 0x200000}, // keypad enter, 5, decimal point
        {0x00, 0}, {0x24, 0}, {0x38, 0},
    };
    for (const auto& [code, flags] : rows) {
        EXPECT_EQ(KeyboardMapping::extraFlags(code), flags) << code;
    }
    EXPECT_EQ(KeyboardMapping::functionKeys.size(), 26u);
    EXPECT_EQ(KeyboardMapping::keypadKeys.size(), 18u);
}

TEST(KeyboardMappingTest, TemplateKeysPackCodeDirectionAndModifiersWithoutFunction) {
    EXPECT_EQ(KeyboardMapping::templateKey(0x00, true, KeyModifiers::shift), 0x30000u);
    EXPECT_EQ(KeyboardMapping::templateKey(0x7E, false, KeyModifiers::command | KeyModifiers::function), 0x10007Eu);
    EXPECT_EQ(KeyboardMapping::templateKey(0x7E, false, KeyModifiers::command), 0x10007Eu);
    // Only the low eight bits of the modifiers count.
    EXPECT_EQ(KeyboardMapping::templateKey(0x24, true, KeyModifiers{0x0110}), 0x210024u);
}

class InputInjectionEngineTest : public ::testing::Test {
protected:
    EngineHarness h;
    InputInjectionEngine& engine = *h.engine;

    void hold(std::initializer_list<std::uint16_t> keys) {
        for (auto code : keys) {
            engine.applyKey(keyEvent(1, code, true));
        }
        h.posted();
    }
};

TEST_F(InputInjectionEngineTest, FlagsFollowTheHeldSideOfEachModifier) {
    EXPECT_EQ(engine.modifierFlags(KeyModifiers::shift, 0), 0x20102u);
    hold({0x3C});
    EXPECT_EQ(engine.modifierFlags(KeyModifiers::shift, 0), 0x20104u);
    hold({0x38});
    EXPECT_EQ(engine.modifierFlags(KeyModifiers::shift, 0), 0x20106u);
}

TEST_F(InputInjectionEngineTest, FlagsAddMasksExtraFlagsAndTheNonCoalescedBit) {
    EXPECT_EQ(engine.modifierFlags(KeyModifiers::command | KeyModifiers::function, 0xA00000), 0xB00108u);
    EXPECT_EQ(engine.modifierFlags(KeyModifiers{}, 0), 0x100u);
    EXPECT_EQ(engine.modifierFlags(KeyModifiers::capsLock, 0), 0x10100u);
    // A family whose keys are not held while other modifier keys are still gets its left bit.
    hold({0x3C});
    EXPECT_EQ(engine.modifierFlags(KeyModifiers::control, 0), 0x40101u);
}

TEST_F(InputInjectionEngineTest, SyncPressesMissingFamiliesInTableOrderAndReleasesUnwantedOnes) {
    engine.syncModifierKeys(KeyModifiers::control | KeyModifiers::option);
    EXPECT_EQ(engine.heldModifierKeys(), (std::vector<std::uint16_t>{0x3B, 0x3A}));
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{flagsChanged(0x3B, 0x40101), flagsChanged(0x3A, 0xC0121)}));

    engine.syncModifierKeys(KeyModifiers::control | KeyModifiers::option); // already held: nothing
    EXPECT_TRUE(h.posted().empty());

    engine.syncModifierKeys(KeyModifiers::option);
    EXPECT_EQ(engine.heldModifierKeys(), (std::vector<std::uint16_t>{0x3A}));
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{flagsChanged(0x3B, 0x80120)}));
}

TEST_F(InputInjectionEngineTest, SyncReleasesBothKeysOfAFamily) {
    hold({0x3C, 0x38});
    engine.syncModifierKeys(KeyModifiers{});
    EXPECT_TRUE(engine.heldModifierKeys().empty());
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{flagsChanged(0x3C, 0x20102), flagsChanged(0x38, 0x100)}));
}

TEST_F(InputInjectionEngineTest, PrewarmingCreatesTwentyFourTemplates) {
    engine.prewarmKeyTemplates();
    EXPECT_EQ(engine.keyTemplateCount(), 24u);
    EXPECT_EQ(h.source->keyboardEvents, 24);
    for (const auto& family : KeyboardMapping::families) {
        EXPECT_TRUE(engine.hasKeyTemplate(KeyboardMapping::templateKey(family.left, true, {})));
    }
    // The first press of a prewarmed key and a family's left key creates nothing new.
    engine.applyKey(keyEvent(1, 0x24, true));
    engine.applyKey(keyEvent(2, 0x38, true));
    EXPECT_EQ(h.source->keyboardEvents, 24);
    EXPECT_TRUE(h.posted().size() == 2);
}

TEST_F(InputInjectionEngineTest, TheTemplateAfterTheLimitEmptiesTheCacheAndIsStillRight) {
    for (std::uint16_t code = 0; code < 512; ++code) {
        ASSERT_TRUE(engine.keyboardEvent(static_cast<std::uint16_t>(0x100 + code), true, {}));
    }
    EXPECT_EQ(engine.keyTemplateCount(), 512u);
    const auto event = engine.keyboardEvent(0x00, false, KeyModifiers::shift);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, SyntheticEventType::keyUp);
    EXPECT_EQ(event->keyCode, 0x00);
    EXPECT_EQ(engine.keyTemplateCount(), 1u);

    engine.tapKey(0x00, KeyModifiers::shift);
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{plainKey(true, 0x00, 0x20102), plainKey(false, 0x00, 0x20102)}));
}

TEST_F(InputInjectionEngineTest, ACachedTemplateIsACopyThatPostingNeverChanges) {
    engine.applyKey(keyEvent(1, 0x00, true, {}, true));
    engine.applyKey(keyEvent(2, 0x00, true));
    const auto posted = h.posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1], key(true, 0x00, 0x100, 0));
    EXPECT_EQ(h.source->keyboardEvents, 1);
}

TEST_F(InputInjectionEngineTest, EveryPostedEventIsTaggedAndNotCoalesced) {
    h.systemDisplays[1] = DisplayRect{{0, 0}, {800, 600}};
    engine.apply(motion(1, 1, 10, 10, {}, KeyModifiers::control));
    engine.apply(press(2, 1, 10, 10, MouseButton::left, true));
    engine.apply(keyEvent(3, 0x7E, true, KeyModifiers::command));
    engine.apply(keyEvent(4, 0x3F, true));
    engine.tapKey(0x4C, {});
    engine.releaseAll();
    const auto posted = h.posted();
    EXPECT_GE(posted.size(), 10u);
    for (const auto& event : posted) {
        EXPECT_EQ(event.integerField(EventField::sourceUserData), 0x4452564C);
        EXPECT_EQ(event.flags & 0x100, 0x100u);
    }
}

TEST_F(InputInjectionEngineTest, TapsCarryTheKeysExtraFlags) {
    engine.tapKey(0x4C, {});
    engine.tapKey(0x7A, {});
    engine.tapKey(0x7E, KeyModifiers::command);
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{
                              plainKey(true, 0x4C, 0x200100), plainKey(false, 0x4C, 0x200100),
                              plainKey(true, 0x7A, 0x800100), plainKey(false, 0x7A, 0x800100),
                              plainKey(true, 0x7E, 0xB00108), plainKey(false, 0x7E, 0xB00108)}));
    EXPECT_TRUE(engine.heldKeys().empty());
}

TEST_F(InputInjectionEngineTest, ReleaseAllLetsGoOfButtonsThenKeysThenModifiers) {
    h.systemDisplays[1] = DisplayRect{{0, 0}, {800, 600}};
    engine.apply(press(1, 1, 100, 200, MouseButton::left, true, 2));
    engine.apply(keyEvent(2, 0x00, true, KeyModifiers::command));
    h.posted();
    engine.releaseAll();
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{
                              button(SyntheticEventType::leftMouseUp, 0, 100, 200, 2, 0.0, 0x100108),
                              plainKey(false, 0x00, 0x100108),
                              flagsChanged(0x37, 0x100),
                          }));
    EXPECT_TRUE(engine.heldButtons().empty());
    EXPECT_TRUE(engine.heldKeys().empty());
    EXPECT_TRUE(engine.heldModifierKeys().empty());
    EXPECT_FALSE(engine.repeatingKey());
    EXPECT_EQ(engine.lastClickCount(), 2);
    EXPECT_EQ(engine.pointerLocation(), (DisplayPoint{100, 200}));
}

TEST_F(InputInjectionEngineTest, ReleaseAllReleasesButtonsNewestFirstAtTheSystemPointerWhenNoneIsKnown) {
    h.backend->setPointer(DisplayPoint{5, 6});
    engine.apply(press(1, 9, 0, 0, MouseButton::right, true));  // display unknown: at the system pointer
    engine.apply(press(2, 9, 0, 0, MouseButton::middle, true)); // remembered from the right press
    h.posted();
    engine.releaseAll();
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{
                              button(SyntheticEventType::otherMouseUp, 2, 5, 6, 1, 0.0),
                              button(SyntheticEventType::rightMouseUp, 1, 5, 6, 1, 0.0),
                          }));
}

TEST_F(InputInjectionEngineTest, ReleaseAllWithNothingHeldPostsNothing) {
    engine.releaseAll();
    EXPECT_TRUE(h.posted().empty());
    engine.setStickyModifiers(KeyModifiers::command);
    engine.releaseAll();
    EXPECT_TRUE(h.posted().empty());
    EXPECT_TRUE(engine.stickyModifiers().isEmpty());
}

TEST_F(InputInjectionEngineTest, LastAppliedKeepsTheNewestSequenceAcrossKinds) {
    EXPECT_FALSE(engine.lastApplied());
    EXPECT_TRUE(engine.apply(keyEvent(12, 0x00, true)));
    EXPECT_TRUE(engine.apply(keyEvent(9, 0x00, false))); // applied, but older
    EXPECT_EQ(engine.lastApplied(), InputSequence{12});
    EXPECT_TRUE(engine.apply(protocol::ReleaseAllInput{InputSequence{13}}));
    EXPECT_EQ(engine.lastApplied(), InputSequence{13});
    // Wrapping: 2 is newer than 4,294,967,294.
    engine.clearLastApplied();
    EXPECT_TRUE(engine.apply(keyEvent(4'294'967'294u, 0x00, true)));
    EXPECT_TRUE(engine.apply(keyEvent(2, 0x00, false)));
    EXPECT_EQ(engine.lastApplied(), InputSequence{2});
}

} // namespace
} // namespace druvel::input
