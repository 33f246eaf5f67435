#include "app/input/DesktopChord.h"
#include "app/input/InputInjectionEngine.h"
#include "app/input/KeyboardMapping.h"
#include "app/input/SymbolicHotKeyProviding.h"
#include "app/input/SystemActionLaunching.h"
#include "app/input/SystemActionPlan.h"

#include "tests/app/input/InputTestSupport.h"

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <optional>
#include <string>
#include <vector>

namespace druvel::input {
namespace {

using namespace testing;
using protocol::SystemAction;
using Plan = SystemActionPlan;
namespace km = KeyboardMapping;

constexpr std::uint64_t shift = km::desktopShiftMask;
constexpr std::uint64_t control = km::desktopControlMask;
constexpr std::uint64_t alt = km::desktopAltMask;
constexpr std::uint64_t super = km::desktopSuperMask;

// A key of the desktop's bindings, and a flags-changed event for the desktop's modifiers alone.
SyntheticEvent desktopKey(bool down, std::uint32_t keysym, std::uint64_t flags) {
    SyntheticEvent e;
    e.type = down ? SyntheticEventType::keyDown : SyntheticEventType::keyUp;
    e.keyCode = km::noKey;
    e.keysym = keysym;
    return tagged(e, flags);
}
SyntheticEvent desktopFlags(std::uint64_t flags) { return flagsChanged(km::noKey, flags); }

TEST(DesktopChordTest, AcceleratorsReadAsTheToolkitWritesThem) {
    struct Row {
        const char* accelerator;
        std::optional<DesktopChord> expected;
    };
    const std::vector<Row> rows{
        {"<Super>d", DesktopChord{XKB_KEY_d, super}},
        {"<Primary><Alt>Left", DesktopChord{XKB_KEY_Left, control | alt}},
        {"<Control><Shift>t", DesktopChord{XKB_KEY_t, control | shift}},
        {"<ctrl><MOD1>Page_Down", DesktopChord{XKB_KEY_Page_Down, control | alt}},
        {"<Super>D", DesktopChord{XKB_KEY_d, super}},        // the key in lower case, as the toolkit takes it
        {"<Super>page_up", DesktopChord{XKB_KEY_Page_Up, super}}, // names in any case
        {"Print", DesktopChord{XKB_KEY_Print, 0}},
        {"", std::nullopt},
        {"disabled", std::nullopt},
        {"<Super>", std::nullopt},
        {"<Super>nosuchkey", std::nullopt},
        {"<Hyper>x", std::nullopt}, // no fixed key for Hyper, Meta, Mod2-5
        {"<Alt", std::nullopt},
        {"<Bogus>x", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(DesktopChord::parseAccelerator(row.accelerator), row.expected) << row.accelerator;
    }

    // A setting is a list: its first accelerator that can be pressed here; none at all is off.
    const SymbolicHotKey off = SymbolicHotKeyDisabled{};
    EXPECT_EQ(GSettingsHotKeys::fromAccelerators({}), off);
    EXPECT_EQ(GSettingsHotKeys::fromAccelerators({""}), off);
    EXPECT_EQ(GSettingsHotKeys::fromAccelerators({"disabled"}), off);
    EXPECT_EQ(GSettingsHotKeys::fromAccelerators({"<Hyper>x", "<Super>Tab", "<Alt>Tab"}),
              (SymbolicHotKey{SymbolicHotKeyEnabled{{XKB_KEY_Tab, super}}}));
}

TEST(SystemActionPlanTest, EachActionReachesItsFeatureOrIsUnavailable) {
    const DesktopChord userChord{XKB_KEY_F12, super | shift};
    struct Row {
        SystemAction action;
        std::optional<DesktopBinding> binding;
        std::optional<DesktopFeature> feature; // what the window manager can be asked for
        std::string missing;                   // the reason without a binding (and the feature)
        std::string switchedOff;               // the reason when the binding is off; empty: as missing
    };
    const std::vector<Row> rows{
        {SystemAction::missionControl, DesktopBinding::toggleOverview, std::nullopt,
         "this desktop keeps no overview shortcut (org.gnome.shell.keybindings toggle-overview)",
         "the overview shortcut (toggle-overview) is switched off"},
        {SystemAction::appExpose, std::nullopt, std::nullopt, "this desktop has no view of one application's windows",
         ""},
        {SystemAction::showDesktop, DesktopBinding::showDesktop, DesktopFeature::showDesktop,
         "no show-desktop shortcut, and the window manager does not offer _NET_SHOWING_DESKTOP", ""},
        {SystemAction::launchpad, DesktopBinding::toggleApplicationView, std::nullopt,
         "this desktop keeps no application-view shortcut (org.gnome.shell.keybindings toggle-application-view)",
         "the application-view shortcut (toggle-application-view) is switched off"},
        {SystemAction::previousSpace, DesktopBinding::switchToWorkspaceLeft, DesktopFeature::previousDesktop,
         "no switch-to-workspace-left shortcut, and the window manager offers no _NET_CURRENT_DESKTOP with more "
         "than one desktop",
         ""},
        {SystemAction::nextSpace, DesktopBinding::switchToWorkspaceRight, DesktopFeature::nextDesktop,
         "no switch-to-workspace-right shortcut, and the window manager offers no _NET_CURRENT_DESKTOP with more "
         "than one desktop",
         ""},
        {SystemAction::spotlight, std::nullopt, std::nullopt, "this desktop has no Spotlight search", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(protocol::rawValue(row.action));
        const std::string switchedOff = row.switchedOff.empty() ? row.missing : row.switchedOff;
        for (const bool offered : {false, true}) {
            testsupport::RecordingSystemActionLauncher launcher;
            if (offered) {
                launcher.existing = {DesktopFeature::showDesktop, DesktopFeature::previousDesktop,
                                     DesktopFeature::nextDesktop};
            }
            const auto orRequest = [&](const std::string& reason) {
                return row.feature && offered ? Plan{Plan::Launch{*row.feature}} : Plan{Plan::Unavailable{reason}};
            };
            FakeHotKeys hotKeys;
            EXPECT_EQ(Plan::make(row.action, hotKeys, launcher), orRequest(row.missing));
            if (!row.binding) {
                continue;
            }
            hotKeys.keys[*row.binding] = SymbolicHotKeyDisabled{};
            EXPECT_EQ(Plan::make(row.action, hotKeys, launcher), orRequest(switchedOff));
            hotKeys.keys[*row.binding] = SymbolicHotKeyEnabled{userChord};
            EXPECT_EQ(Plan::make(row.action, hotKeys, launcher), Plan{Plan::Chord{userChord}});
            EXPECT_TRUE(launcher.launches.empty());
        }
    }

    // The switcher: the user's binding, else Alt and Tab.
    testsupport::RecordingSystemActionLauncher launcher;
    FakeHotKeys hotKeys;
    EXPECT_EQ(Plan::make(SystemAction::appSwitcher, hotKeys, launcher),
              (Plan{Plan::AppSwitcher{DesktopChord{XKB_KEY_Tab, alt}}}));
    hotKeys.keys[DesktopBinding::switchApplications] = SymbolicHotKeyDisabled{};
    EXPECT_EQ(Plan::make(SystemAction::appSwitcher, hotKeys, launcher),
              (Plan{Plan::AppSwitcher{DesktopChord{XKB_KEY_Tab, alt}}}));
    hotKeys.keys[DesktopBinding::switchApplications] = SymbolicHotKeyEnabled{{XKB_KEY_Tab, super}};
    EXPECT_EQ(Plan::make(SystemAction::appSwitcher, hotKeys, launcher),
              (Plan{Plan::AppSwitcher{DesktopChord{XKB_KEY_Tab, super}}}));
}

class SystemActionTest : public ::testing::Test {
protected:
    SystemActionTest() { h.systemDisplays[1] = DisplayRect{{0, 0}, {1920, 1080}}; }

    bool act(SystemAction action) { return engine.apply(protocol::SystemActionEvent{InputSequence{next++}, action}); }

    EngineHarness h;
    InputInjectionEngine& engine = *h.engine;
    std::uint32_t next = 1;
};

TEST_F(SystemActionTest, AShortcutIsPressedWithItsOwnModifiersAlone) {
    h.hotKeys->keys[DesktopBinding::showDesktop] = SymbolicHotKeyEnabled{{XKB_KEY_d, super}};
    EXPECT_TRUE(act(SystemAction::showDesktop));
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{desktopFlags(super | 0x100), desktopKey(true, XKB_KEY_d, super | 0x100),
                                                       desktopKey(false, XKB_KEY_d, super | 0x100), desktopFlags(0x100)}));

    // The client holds Control: it is let go for the chord and held again after it.
    engine.apply(keyEvent(next++, 0x3B, true, KeyModifiers::control));
    h.posted();
    h.hotKeys->keys[DesktopBinding::switchToWorkspaceLeft] = SymbolicHotKeyEnabled{{XKB_KEY_Left, control | alt}};
    act(SystemAction::previousSpace);
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{desktopFlags(control | alt | 0x100),
                                                       desktopKey(true, XKB_KEY_Left, control | alt | 0x100),
                                                       desktopKey(false, XKB_KEY_Left, control | alt | 0x100),
                                                       desktopFlags(0x40101)}));
    EXPECT_EQ(engine.heldModifierKeys(), std::vector<std::uint16_t>{0x3B});
    EXPECT_TRUE(h.launcher->launches.empty());
    EXPECT_TRUE(h.console.empty());
}

TEST_F(SystemActionTest, RequestsGoToTheWindowManagerAndTheRestIsLogged) {
    h.launcher->existing = {DesktopFeature::showDesktop, DesktopFeature::nextDesktop};
    for (const auto action : {SystemAction::missionControl, SystemAction::appExpose, SystemAction::showDesktop,
                              SystemAction::launchpad, SystemAction::previousSpace, SystemAction::nextSpace,
                              SystemAction::spotlight}) {
        EXPECT_TRUE(act(action));
    }
    EXPECT_EQ(h.launcher->launches, (std::vector<DesktopFeature>{DesktopFeature::showDesktop, DesktopFeature::nextDesktop}));
    EXPECT_EQ(h.console,
              (std::vector<std::string>{
                  "Druvel input: system action 0 unavailable: this desktop keeps no overview shortcut "
                  "(org.gnome.shell.keybindings toggle-overview)",
                  "Druvel input: system action 1 unavailable: this desktop has no view of one application's windows",
                  "Druvel input: system action 3 unavailable: this desktop keeps no application-view shortcut "
                  "(org.gnome.shell.keybindings toggle-application-view)",
                  "Druvel input: system action 4 unavailable: no switch-to-workspace-left shortcut, and the window "
                  "manager offers no _NET_CURRENT_DESKTOP with more than one desktop",
                  "Druvel input: system action 6 unavailable: this desktop has no Spotlight search"}));
    EXPECT_TRUE(h.posted().empty());
    EXPECT_EQ(engine.lastApplied(), InputSequence{7});
}

TEST_F(SystemActionTest, TheSwitcherHoldsAltExactlyWhileCommandIsHeld) {
    act(SystemAction::appSwitcher);
    act(SystemAction::appSwitcher);
    engine.apply(motion(next++, 1, 50, 60));
    engine.apply(keyEvent(next++, 0x0D, true, KeyModifiers::command)); // the client's own Command is the switcher's
    EXPECT_EQ(h.posted(),
              (std::vector<SyntheticEvent>{flagsChanged(0x37, alt | 0x100), desktopKey(true, XKB_KEY_Tab, alt | 0x100),
                                           desktopKey(false, XKB_KEY_Tab, alt | 0x100),
                                           desktopKey(true, XKB_KEY_Tab, alt | 0x100),
                                           desktopKey(false, XKB_KEY_Tab, alt | 0x100), moved(50, 60, 0, 0, alt | 0x100),
                                           key(true, 0x0D, alt | 0x100)}));
    EXPECT_EQ(engine.stickyModifiers(), KeyModifiers::command);

    // Either Command key released by the client lets Alt go; Command is Control again afterwards.
    engine.apply(keyEvent(next++, 0x0D, false));
    engine.apply(keyEvent(next++, 0x36, false));
    engine.apply(keyEvent(next++, 0x0D, true));
    engine.apply(keyEvent(next++, 0x0D, false));
    engine.apply(keyEvent(next++, 0x0D, true, KeyModifiers::command));
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{key(false, 0x0D, alt | 0x100), flagsChanged(0x36, 0x100),
                                                       key(true, 0x0D, 0x100), key(false, 0x0D, 0x100),
                                                       flagsChanged(0x37, 0x100108), key(true, 0x0D, 0x100108)}));
    EXPECT_TRUE(engine.stickyModifiers().isEmpty());
}

TEST_F(SystemActionTest, TheSwitcherTakesOverACommandKeyTheClientHolds) {
    engine.apply(keyEvent(next++, 0x36, true, KeyModifiers::command));
    EXPECT_EQ(h.posted(), std::vector<SyntheticEvent>{flagsChanged(0x36, 0x100110)});
    h.hotKeys->keys[DesktopBinding::switchApplications] = SymbolicHotKeyEnabled{{XKB_KEY_Tab, super}};
    act(SystemAction::appSwitcher);
    act(SystemAction::appSwitcher);
    EXPECT_EQ(h.posted(),
              (std::vector<SyntheticEvent>{flagsChanged(0x36, super | 0x100), desktopKey(true, XKB_KEY_Tab, super | 0x100),
                                           desktopKey(false, XKB_KEY_Tab, super | 0x100),
                                           desktopKey(true, XKB_KEY_Tab, super | 0x100),
                                           desktopKey(false, XKB_KEY_Tab, super | 0x100)}));
    engine.releaseAll();
    EXPECT_EQ(h.posted(), std::vector<SyntheticEvent>{flagsChanged(0x36, 0x100)});
    EXPECT_TRUE(engine.stickyModifiers().isEmpty());
    EXPECT_TRUE(engine.heldModifierKeys().empty());
}

TEST_F(SystemActionTest, AnActionStopsARunningRepeat) {
    engine.apply(keyEvent(next++, 0x04, true));
    ASSERT_TRUE(engine.repeatingKey());
    act(SystemAction::nextSpace);
    EXPECT_FALSE(engine.repeatingKey());
}

} // namespace
} // namespace druvel::input
