#include "app/input/InputInjectionEngine.h"
#include "app/input/SymbolicHotKeyProviding.h"
#include "app/input/SystemActionLaunching.h"
#include "app/input/SystemActionPlan.h"

#include "tests/app/input/InputTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace druvel::input {
namespace {

using namespace testing;
using nlohmann::json;
using protocol::SystemAction;
using Plan = SystemActionPlan;

// One preference entry as the system stores it.
json entry(json enabled, json parameters) {
    json e = json::object();
    if (!enabled.is_null()) {
        e["enabled"] = enabled;
    }
    e["value"] = {{"parameters", parameters}, {"type", "standard"}};
    return e;
}

TEST(SymbolicHotKeyTest, PreferenceEntriesReadAsEnabledDisabledOrAbsent) {
    const SymbolicHotKey absent = SymbolicHotKeyAbsent{};
    const SymbolicHotKey disabled = SymbolicHotKeyDisabled{};
    const auto enabled = [](std::uint16_t code, KeyModifiers modifiers) -> SymbolicHotKey {
        return SymbolicHotKeyEnabled{code, modifiers};
    };
    struct Row {
        json preference;
        SymbolicHotKey expected;
    };
    const std::vector<Row> rows{
        {json(), absent},
        {json::array({1, 2}), absent},
        {{{"32", entry(true, {65535, 126, 262144})}}, absent}, // another entry only
        {{{"79", "text"}}, absent},
        {{{"79", entry(true, {65535, 123, 262144})}}, enabled(0x7B, KeyModifiers::control)},
        {{{"79", entry(1, {65535, 123, 262144})}}, enabled(0x7B, KeyModifiers::control)},
        {{{"79", entry(false, {65535, 123, 262144})}}, disabled},
        {{{"79", entry(json(), {65535, 123, 262144})}}, disabled}, // "enabled" missing
        {{{"79", entry("yes", {65535, 123, 262144})}}, disabled},
        {{{"79", entry(true, {65535, 65535, 262144})}}, disabled},
        {{{"79", entry(true, {65535, 65534, 0})}}, enabled(0xFFFE, {})},
        {{{"79", entry(true, {65535, -1, 262144})}}, disabled},
        {{{"79", entry(true, {65535, 123})}}, absent}, // too few parameters
        {{{"79", entry(true, {65535, "123", 262144})}}, absent},
        {{{"79", {{"enabled", true}}}}, absent}, // no value
        {{{"79", entry(true, {65535, 49, 0x1 | 0x10000 | 0x20000 | 0x40000 | 0x80000 | 0x100000 | 0x800000})}},
         enabled(0x31, KeyModifiers::capsLock | KeyModifiers::shift | KeyModifiers::control | KeyModifiers::option |
                           KeyModifiers::command | KeyModifiers::function)},
        // Only the low 32 bits of the flags count; other bits are ignored.
        {{{"79", entry(true, {0, 18, 0x1'0010'0000ull | 0x8000'0000u})}}, enabled(0x12, KeyModifiers::command)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(UserSymbolicHotKeys::parse(row.preference, 79), row.expected) << row.preference.dump();
    }
}

// Hot keys by number; a number not listed is absent.
class FakeHotKeys final : public SymbolicHotKeyProviding {
public:
    SymbolicHotKey hotKey(int id) override {
        asked.push_back(id);
        const auto found = keys.find(id);
        return found == keys.end() ? SymbolicHotKey{SymbolicHotKeyAbsent{}} : found->second;
    }
    std::map<int, SymbolicHotKey> keys;
    std::vector<int> asked;
};

TEST(SystemActionPlanTest, TheUsersShortcutThenTheDefaultChordThenTheApplication) {
    const SymbolicHotKey off = SymbolicHotKeyDisabled{};
    const SymbolicHotKey userChord = SymbolicHotKeyEnabled{0x12, KeyModifiers::option | KeyModifiers::shift};
    const Plan user{Plan::Chord{0x12, KeyModifiers::option | KeyModifiers::shift}};
    const std::string missionControl = "/System/Applications/Mission Control.app";
    struct Row {
        SystemAction action;
        int hotKey;
        Plan absent;
        Plan disabled;
    };
    const std::vector<Row> rows{
        {SystemAction::missionControl, 32, {Plan::Chord{0x7E, KeyModifiers::control}}, {Plan::Launch{missionControl, {}}}},
        {SystemAction::appExpose, 33, {Plan::Chord{0x7D, KeyModifiers::control}}, {Plan::Launch{missionControl, {"2"}}}},
        {SystemAction::showDesktop, 36, {Plan::Chord{0x67, KeyModifiers::function}},
         {Plan::Launch{missionControl, {"1"}}}},
        {SystemAction::previousSpace, 79, {Plan::Chord{0x7B, KeyModifiers::control}},
         {Plan::Unavailable{"\u201CMove left a space\u201D shortcut is disabled"}}},
        {SystemAction::nextSpace, 81, {Plan::Chord{0x7C, KeyModifiers::control}},
         {Plan::Unavailable{"\u201CMove right a space\u201D shortcut is disabled"}}},
        {SystemAction::spotlight, 64, {Plan::Chord{0x31, KeyModifiers::command}},
         {Plan::Unavailable{"Spotlight shortcut is disabled"}}},
    };
    testsupport::RecordingSystemActionLauncher launcher;
    for (const auto& row : rows) {
        FakeHotKeys hotKeys;
        EXPECT_EQ(Plan::make(row.action, hotKeys, launcher), row.absent) << caseName(row.action);
        EXPECT_EQ(hotKeys.asked, std::vector<int>{row.hotKey});
        hotKeys.keys[row.hotKey] = off;
        EXPECT_EQ(Plan::make(row.action, hotKeys, launcher), row.disabled) << caseName(row.action);
        hotKeys.keys[row.hotKey] = userChord;
        EXPECT_EQ(Plan::make(row.action, hotKeys, launcher), user) << caseName(row.action);
    }
    FakeHotKeys hotKeys;
    EXPECT_EQ(Plan::make(SystemAction::appSwitcher, hotKeys, launcher), Plan{Plan::AppSwitcher{}});
    EXPECT_TRUE(hotKeys.asked.empty());
    EXPECT_TRUE(launcher.launches.empty());
}

TEST(SystemActionPlanTest, LaunchpadPrefersAppsThenLaunchpadThenItsShortcut) {
    const std::string apps = "/System/Applications/Apps.app";
    const std::string launchpad = "/System/Applications/Launchpad.app";
    const Plan unavailable{Plan::Unavailable{"no Launchpad/Apps application and no shortcut"}};
    struct Row {
        std::set<std::string> existing;
        std::optional<SymbolicHotKey> hotKey160;
        Plan expected;
    };
    const std::vector<Row> rows{
        {{apps, launchpad}, SymbolicHotKeyEnabled{0x76, {}}, {Plan::Launch{apps, {}}}},
        {{launchpad}, SymbolicHotKeyEnabled{0x76, {}}, {Plan::Launch{launchpad, {}}}},
        {{}, SymbolicHotKeyEnabled{0x76, KeyModifiers::control}, {Plan::Chord{0x76, KeyModifiers::control}}},
        {{}, SymbolicHotKeyDisabled{}, unavailable},
        {{}, std::nullopt, unavailable},
    };
    for (const auto& row : rows) {
        testsupport::RecordingSystemActionLauncher launcher;
        launcher.existing = row.existing;
        FakeHotKeys hotKeys;
        if (row.hotKey160) {
            hotKeys.keys[160] = *row.hotKey160;
        }
        EXPECT_EQ(Plan::make(SystemAction::launchpad, hotKeys, launcher), row.expected)
            << "row " << (&row - rows.data());
    }
}

TEST(SystemActionPlanTest, WithoutHotKeyPreferencesEveryActionHasItsDefaultChord) {
    UserSymbolicHotKeys hotKeys; // no symbolic hot-key preference exists on this system
    WorkspaceSystemActionLauncher launcher([](const std::string&) {});
    for (const int id : {32, 33, 36, 64, 79, 81, 160}) {
        EXPECT_EQ(hotKeys.hotKey(id), SymbolicHotKey{SymbolicHotKeyAbsent{}}) << id;
    }
    EXPECT_EQ(Plan::make(SystemAction::missionControl, hotKeys, launcher),
              (Plan{Plan::Chord{0x7E, KeyModifiers::control}}));
    EXPECT_EQ(Plan::make(SystemAction::spotlight, hotKeys, launcher), (Plan{Plan::Chord{0x31, KeyModifiers::command}}));
    EXPECT_EQ(Plan::make(SystemAction::launchpad, hotKeys, launcher),
              (Plan{Plan::Unavailable{"no Launchpad/Apps application and no shortcut"}}));
}

class SystemActionTest : public ::testing::Test {
protected:
    SystemActionTest() { h.systemDisplays[1] = DisplayRect{{0, 0}, {1920, 1080}}; }

    bool act(SystemAction action) { return engine.apply(protocol::SystemActionEvent{InputSequence{next++}, action}); }

    EngineHarness h;
    InputInjectionEngine& engine = *h.engine;
    std::uint32_t next = 1;
};

TEST_F(SystemActionTest, DefaultChordsPressAndReleaseTheirModifiersAroundTheKey) {
    EXPECT_TRUE(act(SystemAction::missionControl));
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{flagsChanged(0x3B, 0x40101), plainKey(true, 0x7E, 0xA40101),
                                                       plainKey(false, 0x7E, 0xA40101), flagsChanged(0x3B, 0x100)}));
    act(SystemAction::spotlight);
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{flagsChanged(0x37, 0x100108), plainKey(true, 0x31, 0x100108),
                                                       plainKey(false, 0x31, 0x100108), flagsChanged(0x37, 0x100)}));
    // fn is no key of its own: it only shows in the flags.
    act(SystemAction::showDesktop);
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{plainKey(true, 0x67, 0x800100), plainKey(false, 0x67, 0x800100)}));
    EXPECT_TRUE(engine.heldModifierKeys().empty());
    EXPECT_TRUE(h.console.empty());
}

TEST_F(SystemActionTest, AChordKeepsTheModifiersTheClientHolds) {
    engine.apply(keyEvent(next++, 0x3B, true, KeyModifiers::control));
    h.posted();
    h.symbolicHotKeys = {{"79", entry(true, {65535, 123, 0x40000 | 0x20000})}};
    act(SystemAction::previousSpace);
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{flagsChanged(0x38, 0x60103), plainKey(true, 0x7B, 0xA60103),
                                                       plainKey(false, 0x7B, 0xA60103), flagsChanged(0x38, 0x40101)}));
    EXPECT_EQ(engine.heldModifierKeys(), std::vector<std::uint16_t>{0x3B});
}

TEST_F(SystemActionTest, SwitchedOffShortcutsOpenTheApplicationOrAreLogged) {
    h.symbolicHotKeys = {{"32", entry(false, {65535, 126, 262144})},
                         {"33", entry(false, {65535, 125, 262144})},
                         {"79", entry(true, {65535, 65535, 262144})}};
    act(SystemAction::missionControl);
    act(SystemAction::appExpose);
    act(SystemAction::previousSpace);
    act(SystemAction::launchpad);
    using Launch = testsupport::RecordingSystemActionLauncher::Launch;
    EXPECT_EQ(h.launcher->launches, (std::vector<Launch>{{"/System/Applications/Mission Control.app", {}},
                                                         {"/System/Applications/Mission Control.app", {"2"}}}));
    EXPECT_EQ(h.console, (std::vector<std::string>{
                             "Druvel input: system action 4 unavailable: \u201CMove left a space\u201D shortcut is disabled",
                             "Druvel input: system action 3 unavailable: no Launchpad/Apps application and no shortcut"}));
    EXPECT_TRUE(h.posted().empty());
    EXPECT_EQ(engine.lastApplied(), InputSequence{4});
}

TEST_F(SystemActionTest, TheApplicationSwitcherHoldsCommandUntilTheClientLetsGo) {
    act(SystemAction::appSwitcher);
    act(SystemAction::appSwitcher);
    engine.apply(motion(next++, 1, 50, 60));
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{flagsChanged(0x37, 0x100108), plainKey(true, 0x30, 0x100108),
                                                       plainKey(false, 0x30, 0x100108), plainKey(true, 0x30, 0x100108),
                                                       plainKey(false, 0x30, 0x100108), moved(50, 60, 0, 0, 0x100108)}));
    EXPECT_EQ(engine.stickyModifiers(), KeyModifiers::command);

    engine.apply(keyEvent(next++, 0x37, false));
    EXPECT_EQ(h.posted(), std::vector<SyntheticEvent>{flagsChanged(0x37, 0x100)});
    EXPECT_TRUE(engine.stickyModifiers().isEmpty());
    EXPECT_TRUE(engine.heldModifierKeys().empty());
}

TEST_F(SystemActionTest, TheSwitcherUsesACommandKeyTheClientAlreadyHolds) {
    engine.apply(keyEvent(next++, 0x36, true, KeyModifiers::command));
    h.posted();
    act(SystemAction::appSwitcher);
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{plainKey(true, 0x30, 0x100110), plainKey(false, 0x30, 0x100110)}));
    engine.releaseAll();
    EXPECT_EQ(h.posted(), std::vector<SyntheticEvent>{flagsChanged(0x36, 0x100)});
    EXPECT_TRUE(engine.stickyModifiers().isEmpty());
}

TEST_F(SystemActionTest, AnActionStopsARunningRepeat) {
    engine.apply(keyEvent(next++, 0x04, true));
    ASSERT_TRUE(engine.repeatingKey());
    act(SystemAction::nextSpace);
    EXPECT_FALSE(engine.repeatingKey());
}

TEST(WorkspaceSystemActionLauncherTest, MacOnlyApplicationsAreLoggedAndNothingIsStarted) {
    std::vector<std::string> console;
    WorkspaceSystemActionLauncher launcher([&](const std::string& line) { console.push_back(line); });
    EXPECT_FALSE(launcher.applicationExists("/System/Applications/Apps.app"));
    EXPECT_TRUE(launcher.applicationExists("/bin/sh"));
    launcher.launch("/System/Applications/Mission Control.app", {"2"});
    launcher.launch("/nonexistent/druvel-test-program", {});
    EXPECT_EQ(console, (std::vector<std::string>{
                           "Druvel input: launching /System/Applications/Mission Control.app failed: the application "
                           "exists only on macOS",
                           "Druvel input: launching /nonexistent/druvel-test-program failed: No such file or directory"}));

    EXPECT_EQ(WorkspaceSystemActionLauncher::openConfiguration({}), (SystemActionOpenConfiguration{true, {}, false}));
    EXPECT_EQ(WorkspaceSystemActionLauncher::openConfiguration({"2"}),
              (SystemActionOpenConfiguration{true, {"2"}, true}));
}

TEST(WorkspaceSystemActionLauncherTest, ProgramsGetTheirArgumentsWithoutAShell) {
    const auto folder = std::filesystem::temp_directory_path() / ("druvel-launch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string name = (folder / "a b; touch pwned $(touch pwned2)").string();
    std::vector<std::string> console;
    WorkspaceSystemActionLauncher launcher([&](const std::string& line) { console.push_back(line); });
    launcher.launch("/usr/bin/touch", {name});
    // The program runs on its own; wait (boundedly) for what it does.
    for (int i = 0; i < 1000 && !std::filesystem::exists(name); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(std::filesystem::exists(name));
    EXPECT_FALSE(std::filesystem::exists(folder / "pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned2"));
    EXPECT_TRUE(console.empty());
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace druvel::input
