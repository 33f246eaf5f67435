#include "app/input/InputInjectionEngine.h"
#include "app/input/KeyRepeatSettingsProviding.h"

#include "app/input/KeyboardMapping.h"
#include "tests/app/input/InputTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace druvel::input {
namespace {

using namespace testing;

// Virtual time is in microseconds; the engine asks for nanoseconds.
constexpr std::uint64_t ms = 1000;

TEST(KeyRepeatTimingTest, PreferencesInFifteenMillisecondUnits) {
    const PreferenceValue missing = PreferenceMissing{};
    const PreferenceValue text = PreferenceOther{"fast"};
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        PreferenceValue initial;
        PreferenceValue repeat;
        std::optional<KeyRepeatTiming> expected;
    };
    const std::vector<Row> rows{
        {missing, missing, KeyRepeatTiming{500'000'000, 83'333'333}},
        {15.0, 2.0, KeyRepeatTiming{225'000'000, 30'000'000}},
        {missing, 0.5, KeyRepeatTiming{500'000'000, 15'000'000}},
        {missing, 0.1, KeyRepeatTiming{500'000'000, 15'000'000}},
        {2.5, missing, KeyRepeatTiming{37'500'000, 83'333'333}},
        {text, text, KeyRepeatTiming{500'000'000, 83'333'333}},
        {missing, 1000.0, std::nullopt}, // 15 s
        {0.0, missing, std::nullopt},
        {-3.0, 2.0, std::nullopt},
        {nan, 2.0, std::nullopt},
        {15.0, inf, std::nullopt},
        {666.0, 2.0, KeyRepeatTiming{9'990'000'000, 30'000'000}},
        {666.67, 2.0, std::nullopt}, // 10,000,050,000 ns
    };
    for (const auto& row : rows) {
        EXPECT_EQ(UserKeyRepeatSettings::timing(row.initial, row.repeat), row.expected)
            << "row " << (&row - rows.data());
    }
}

TEST(KeyRepeatTimingTest, UserSettingsReadBothPreferencesAtEveryCall) {
    FakePreferences preferences;
    UserKeyRepeatSettings settings(preferences.reader());
    EXPECT_EQ(settings.repeatTiming(), (KeyRepeatTiming{500'000'000, 83'333'333}));
    preferences.values["InitialKeyRepeat"] = 15.0;
    preferences.values["KeyRepeat"] = 2.0;
    EXPECT_EQ(settings.repeatTiming(), (KeyRepeatTiming{225'000'000, 30'000'000}));
}

TEST(KeyRepeatTimingTest, TheXServerRepeatsKeysSoTheHostNeverDoes) {
    EXPECT_EQ(XServerKeyRepeatSettings{}.repeatTiming(), std::nullopt);
}

class KeyInjectionTest : public ::testing::Test {
protected:
    EngineHarness h;
    InputInjectionEngine& engine = *h.engine;

    std::vector<SyntheticEvent> afterMilliseconds(std::uint64_t milliseconds) {
        h.executor.advance(milliseconds * ms);
        return h.posted();
    }
};

TEST_F(KeyInjectionTest, ShiftedKeyPressesShiftFirstAndRepeatsAtTheDefaultRate) {
    engine.apply(keyEvent(1, 0x00, true, KeyModifiers::shift));
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{flagsChanged(0x38, 0x20102), key(true, 0x00, 0x20102, 0)}));
    EXPECT_EQ(engine.heldKeys(), std::vector<std::uint16_t>{0x00});
    EXPECT_EQ(engine.repeatingKey(), std::uint16_t{0x00});

    EXPECT_TRUE(afterMilliseconds(499).empty());
    EXPECT_EQ(afterMilliseconds(1), std::vector<SyntheticEvent>{key(true, 0x00, 0x20102, 1)});
    EXPECT_TRUE(afterMilliseconds(83).empty());
    EXPECT_EQ(afterMilliseconds(1), std::vector<SyntheticEvent>{key(true, 0x00, 0x20102, 1)});
    EXPECT_EQ(afterMilliseconds(84).size(), 1u);
    EXPECT_EQ(h.scheduler->delays,
              (std::vector<std::uint64_t>{500'000'000, 83'333'333, 83'333'333, 83'333'333}));
}

TEST_F(KeyInjectionTest, RepeatsFollowTheUserSettingsReadAtThePress) {
    h.preferences.values["InitialKeyRepeat"] = 15.0;
    h.preferences.values["KeyRepeat"] = 2.0;
    engine.apply(keyEvent(1, 0x0B, true));
    h.posted();
    EXPECT_TRUE(afterMilliseconds(224).empty());
    EXPECT_EQ(afterMilliseconds(1).size(), 1u);
    EXPECT_EQ(afterMilliseconds(30).size(), 1u);

    h.preferences.values["KeyRepeat"] = 1000.0; // 15 s: off
    engine.apply(keyEvent(2, 0x0C, true));
    EXPECT_FALSE(engine.repeatingKey());
    h.posted();
    EXPECT_TRUE(afterMilliseconds(2000).empty());
}

TEST_F(KeyInjectionTest, RepeatsCarryTheModifiersHeldAtEachRepeat) {
    engine.apply(keyEvent(1, 0x7E, true));
    engine.apply(keyEvent(2, 0x37, true)); // command key pressed on its own while the arrow is held
    h.posted();
    EXPECT_EQ(afterMilliseconds(500), std::vector<SyntheticEvent>{key(true, 0x7E, 0xB00108, 1)});
}

TEST_F(KeyInjectionTest, ReleasingTheKeyStopsTheRepeatAndAQueuedTimerDoesNothing) {
    engine.apply(keyEvent(1, 0x00, true));
    afterMilliseconds(500); // first repeat; the next timer is queued
    h.posted();
    const auto generation = engine.repeatGeneration();
    engine.apply(keyEvent(2, 0x00, false));
    EXPECT_EQ(h.posted(), std::vector<SyntheticEvent>{key(false, 0x00, 0x100, 0)});
    EXPECT_FALSE(engine.repeatingKey());
    EXPECT_GT(engine.repeatGeneration(), generation);
    EXPECT_TRUE(afterMilliseconds(1000).empty());
    EXPECT_EQ(h.executor.pendingCount(), 0u);
}

TEST_F(KeyInjectionTest, AStaleTimerThatAlreadyFiredDoesNothing) {
    // A handler that was already running or queued when the repeat was cancelled must do nothing:
    // bypass the timer's cancellation by keeping a second scheduler that never cancels.
    struct NeverCancelled final : InjectionScheduling {
        std::vector<std::function<void()>> handlers;
        struct Timer final : InjectionTimer {
            void cancel() override {}
        };
        std::shared_ptr<InjectionTimer> schedule(std::uint64_t, std::function<void()> handler) override {
            handlers.push_back(std::move(handler));
            return std::make_shared<Timer>();
        }
    };
    auto scheduler = std::make_shared<NeverCancelled>();
    InputInjectionEngine::Dependencies deps;
    deps.poster = std::make_shared<HIDEventPoster>(h.backend);
    deps.now = [] { return std::uint64_t{0}; };
    deps.keyRepeat = std::make_shared<UserKeyRepeatSettings>(h.preferences.reader());
    deps.scheduler = scheduler;
    auto own = std::make_shared<InputInjectionEngine>(std::move(deps));

    own->apply(keyEvent(1, 0x00, true));
    own->apply(keyEvent(2, 0x00, false));
    own->apply(keyEvent(3, 0x00, true)); // a new repeat of the same key
    h.posted();
    ASSERT_EQ(scheduler->handlers.size(), 2u);
    scheduler->handlers[0](); // the first press's timer, of an older generation
    EXPECT_TRUE(h.posted().empty());
    EXPECT_EQ(scheduler->handlers.size(), 2u);
    scheduler->handlers[1]();
    EXPECT_EQ(h.posted(), std::vector<SyntheticEvent>{key(true, 0x00, 0x100, 1)});

    // A timer outliving its engine does nothing either.
    const auto last = scheduler->handlers.back();
    own.reset();
    last();
    EXPECT_TRUE(h.posted().empty());
}

TEST_F(KeyInjectionTest, TheRepeatMovesToANewlyPressedKey) {
    engine.apply(keyEvent(1, 0x00, true));
    afterMilliseconds(200);
    engine.apply(keyEvent(2, 0x01, true));
    h.posted();
    EXPECT_EQ(engine.repeatingKey(), std::uint16_t{0x01});
    EXPECT_TRUE(afterMilliseconds(499).empty());
    EXPECT_EQ(afterMilliseconds(1), std::vector<SyntheticEvent>{key(true, 0x01, 0x100, 1)});

    engine.apply(keyEvent(3, 0x01, false));
    h.posted();
    EXPECT_EQ(engine.heldKeys(), std::vector<std::uint16_t>{0x00});
    EXPECT_FALSE(engine.repeatingKey());
    EXPECT_TRUE(afterMilliseconds(2000).empty());
}

TEST_F(KeyInjectionTest, AClientRepeatIsPostedAsSuchAndLeavesTheHostRepeatAlone) {
    engine.apply(keyEvent(1, 0x00, true));
    afterMilliseconds(300);
    engine.apply(keyEvent(2, 0x00, true, {}, true));
    EXPECT_EQ(h.posted(), std::vector<SyntheticEvent>{key(true, 0x00, 0x100, 1)});
    EXPECT_EQ(engine.repeatingKey(), std::uint16_t{0x00});
    EXPECT_EQ(afterMilliseconds(200).size(), 1u); // the host's timer still fires at 500 ms

    // A client repeat of a key the host does not repeat starts nothing.
    engine.apply(keyEvent(3, 0x02, true, {}, true));
    EXPECT_EQ(engine.repeatingKey(), std::uint16_t{0x00});
}

TEST_F(KeyInjectionTest, WithoutASchedulerOrWithRepeatOffTheHostNeverRepeats) {
    EngineHarness unscheduled(false);
    unscheduled.engine->apply(keyEvent(1, 0x00, true));
    unscheduled.engine->apply(keyEvent(2, 0x00, true, {}, true));
    EXPECT_EQ(unscheduled.posted(), (std::vector<SyntheticEvent>{key(true, 0x00, 0x100, 0), key(true, 0x00, 0x100, 1)}));
    EXPECT_FALSE(unscheduled.engine->repeatingKey());
    EXPECT_EQ(unscheduled.executor.pendingCount(), 0u);

    // On X the server repeats held keys; the host adds none.
    InputInjectionEngine::Dependencies deps;
    deps.poster = std::make_shared<HIDEventPoster>(h.backend);
    deps.now = [] { return std::uint64_t{0}; };
    deps.keyRepeat = std::make_shared<XServerKeyRepeatSettings>();
    deps.scheduler = h.scheduler;
    auto x11 = std::make_shared<InputInjectionEngine>(std::move(deps));
    x11->apply(keyEvent(1, 0x00, true));
    EXPECT_FALSE(x11->repeatingKey());
    EXPECT_TRUE(h.scheduler->delays.empty());
}

TEST_F(KeyInjectionTest, ModifierKeysPostFlagsChangedEvents) {
    engine.apply(keyEvent(1, 0x38, true, KeyModifiers::shift));
    engine.apply(keyEvent(2, 0x38, false));
    engine.apply(keyEvent(3, 0x3F, true, KeyModifiers::function));
    engine.apply(keyEvent(4, 0x3E, true, KeyModifiers::function | KeyModifiers::control));
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{flagsChanged(0x38, 0x20102), flagsChanged(0x38, 0x100),
                                                       flagsChanged(0x3F, 0x800100), flagsChanged(0x3E, 0x842100)}));
    EXPECT_EQ(engine.heldModifierKeys(), (std::vector<std::uint16_t>{0x3F, 0x3E}));
    EXPECT_FALSE(engine.repeatingKey()); // modifier keys never repeat
}

TEST_F(KeyInjectionTest, SpecialKeysCarryTheirExtraFlags) {
    engine.apply(keyEvent(1, 0x7E, true));
    engine.apply(keyEvent(2, 0x60, true));
    engine.apply(keyEvent(3, 0x57, true));
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{key(true, 0x7E, 0xA00100), key(true, 0x60, 0x800100),
                                                       key(true, 0x57, 0x200100)}));
}

TEST_F(KeyInjectionTest, CapsLockFollowsTheClientsReport) {
    engine.apply(keyEvent(1, 0x39, true, KeyModifiers::capsLock));
    EXPECT_EQ(h.posted(), std::vector<SyntheticEvent>{flagsChanged(0x39, 0x10100)});
    EXPECT_TRUE(engine.heldModifierKeys().empty());
    engine.apply(keyEvent(2, 0x00, true, KeyModifiers::capsLock));
    engine.apply(keyEvent(3, 0x00, false, KeyModifiers::capsLock));
    engine.apply(keyEvent(4, 0x00, true));
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{key(true, 0x00, 0x10100), key(false, 0x00, 0x10100),
                                                       key(true, 0x00, 0x100)}));
    EXPECT_FALSE(engine.capsLockOn());
}

TEST_F(KeyInjectionTest, ReleasingRightCommandEndsAStickyCommand) {
    engine.setStickyModifiers(KeyModifiers::command);
    // Tab with the held Command, as the app switcher holds it: the switcher's Alt here.
    engine.apply(keyEvent(1, 0x30, true));
    constexpr std::uint64_t alt = KeyboardMapping::desktopAltMask;
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{flagsChanged(0x37, alt | 0x100), key(true, 0x30, alt | 0x100)}));
    engine.apply(keyEvent(2, 0x36, false));
    EXPECT_TRUE(engine.stickyModifiers().isEmpty());
    EXPECT_EQ(h.posted(), std::vector<SyntheticEvent>{flagsChanged(0x36, 0x100108)});
    // fn belongs to no family and ends nothing.
    engine.setStickyModifiers(KeyModifiers::command);
    engine.apply(keyEvent(3, 0x3F, false));
    EXPECT_EQ(engine.stickyModifiers(), KeyModifiers::command);
}

TEST_F(KeyInjectionTest, AKeyUpOfAKeyNotHeldIsPostedAnyway) {
    engine.apply(keyEvent(1, 0x05, false));
    EXPECT_EQ(h.posted(), std::vector<SyntheticEvent>{key(false, 0x05, 0x100)});
    EXPECT_TRUE(engine.heldKeys().empty());
}

TEST_F(KeyInjectionTest, AKeyWhoseEventCannotBeCreatedChangesNothing) {
    h.source->failKeyboard = true;
    engine.apply(keyEvent(1, 0x00, true));
    EXPECT_TRUE(h.posted().empty());
    EXPECT_TRUE(engine.heldKeys().empty());
    EXPECT_FALSE(engine.repeatingKey());
}

} // namespace
} // namespace druvel::input

namespace druvel::input {
namespace {

TEST(DispatchInjectionSchedulerTest, TimersFireOnTheQueueNeverEarly) {
    testsupport::ManualExecutor executor;
    auto queue = executor.makeQueue("input.inject");
    DispatchInjectionScheduler scheduler(queue);
    std::vector<int> fired;
    scheduler.schedule(83'333'333, [&] {
        EXPECT_TRUE(queue->isCurrent());
        fired.push_back(1);
    });
    scheduler.schedule(1, [&] { fired.push_back(2); });
    auto cancelled = scheduler.schedule(10, [&] { fired.push_back(3); });
    cancelled->cancel();
    executor.runUntilIdle();
    EXPECT_TRUE(fired.empty()); // 1 ns is one whole microsecond away
    executor.advance(1);
    EXPECT_EQ(fired, std::vector<int>{2});
    executor.advance(83'332);
    EXPECT_EQ(fired, std::vector<int>{2}); // 83,333 µs would be early
    executor.advance(1);
    EXPECT_EQ(fired, (std::vector<int>{2, 1}));
    cancelled->cancel();
}

} // namespace
} // namespace druvel::input
