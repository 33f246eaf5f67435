// The desktop's key bindings read through GIO from private schemas and a key file.
#include "app/input/SymbolicHotKeyProviding.h"

#include "app/input/KeyboardMapping.h"
#include "tests/app/input/DesktopSettingsSupport.h"

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

namespace druvel::input {
namespace {

using namespace testing;
namespace km = KeyboardMapping;

SymbolicHotKey enabled(std::uint32_t keysym, std::uint64_t modifiers) {
    return SymbolicHotKeyEnabled{DesktopChord{keysym, modifiers}};
}
const SymbolicHotKey off = SymbolicHotKeyDisabled{};
const SymbolicHotKey absent = SymbolicHotKeyAbsent{};

TEST(GSettingsHotKeysTest, TheUsersValuesThenTheSchemasDefaults) {
    DRUVEL_REQUIRE_DESKTOP_SETTINGS();
    DesktopSettings settings(true, true, R"([org/gnome/desktop/wm/keybindings]
show-desktop=['<Super>d']
switch-applications=@as []
switch-to-workspace-right=['disabled', '<Primary><Alt>Right']

[org/gnome/shell/keybindings]
toggle-overview=['']
)");
    ASSERT_TRUE(settings.compiled());
    GSettingsHotKeys hotKeys(settings.source());
    EXPECT_EQ(hotKeys.hotKey(DesktopBinding::showDesktop), enabled(XKB_KEY_d, km::desktopSuperMask));
    EXPECT_EQ(hotKeys.hotKey(DesktopBinding::switchApplications), off);
    EXPECT_EQ(hotKeys.hotKey(DesktopBinding::switchToWorkspaceRight),
              enabled(XKB_KEY_Right, km::desktopControlMask | km::desktopAltMask));
    EXPECT_EQ(hotKeys.hotKey(DesktopBinding::toggleOverview), off);
    // Not set by the user: the schema's default (GNOME's own).
    EXPECT_EQ(hotKeys.hotKey(DesktopBinding::switchToWorkspaceLeft), enabled(XKB_KEY_Page_Up, km::desktopSuperMask));
    EXPECT_EQ(hotKeys.hotKey(DesktopBinding::toggleApplicationView), enabled(XKB_KEY_a, km::desktopSuperMask));
}

// Under a window manager that does not read GNOME's bindings, only what the user set counts: an
// untouched binding would press GNOME's default chord, which nothing there listens to.
TEST(GSettingsHotKeysTest, UnderAnotherWindowManagerOnlyTheUsersBindingsCount) {
    DRUVEL_REQUIRE_DESKTOP_SETTINGS();
    DesktopSettings settings(true, true, R"([org/gnome/desktop/wm/keybindings]
show-desktop=['<Super>d']
switch-applications=@as []
)");
    ASSERT_TRUE(settings.compiled());
    GSettingsHotKeys::Source source = settings.source();
    source.schemaDefaultsApply = false;
    GSettingsHotKeys hotKeys(source);
    EXPECT_EQ(hotKeys.hotKey(DesktopBinding::showDesktop), enabled(XKB_KEY_d, km::desktopSuperMask));
    EXPECT_EQ(hotKeys.hotKey(DesktopBinding::switchApplications), off);
    EXPECT_EQ(hotKeys.hotKey(DesktopBinding::switchToWorkspaceLeft), absent);
    EXPECT_EQ(hotKeys.hotKey(DesktopBinding::toggleApplicationView), absent);
}

TEST(GSettingsHotKeysTest, TheDesktopsThatReadGnomeBindings) {
    EXPECT_FALSE(GSettingsHotKeys::desktopUsesGnomeBindings(nullptr));
    EXPECT_FALSE(GSettingsHotKeys::desktopUsesGnomeBindings(""));
    EXPECT_FALSE(GSettingsHotKeys::desktopUsesGnomeBindings("XFCE"));
    EXPECT_FALSE(GSettingsHotKeys::desktopUsesGnomeBindings("X-Cinnamon"));
    EXPECT_FALSE(GSettingsHotKeys::desktopUsesGnomeBindings("GNOMEISH"));
    EXPECT_TRUE(GSettingsHotKeys::desktopUsesGnomeBindings("GNOME"));
    EXPECT_TRUE(GSettingsHotKeys::desktopUsesGnomeBindings("ubuntu:GNOME"));
    EXPECT_TRUE(GSettingsHotKeys::desktopUsesGnomeBindings("GNOME-Classic:GNOME"));
    EXPECT_TRUE(GSettingsHotKeys::desktopUsesGnomeBindings("Unity"));
}

TEST(GSettingsHotKeysTest, AMissingSchemaReadsAsAbsentWithoutAborting) {
    DRUVEL_REQUIRE_DESKTOP_SETTINGS();
    {
        DesktopSettings settings(true, false, "");
        ASSERT_TRUE(settings.compiled());
        GSettingsHotKeys hotKeys(settings.source());
        EXPECT_EQ(hotKeys.hotKey(DesktopBinding::toggleOverview), absent);
        EXPECT_EQ(hotKeys.hotKey(DesktopBinding::toggleApplicationView), absent);
        EXPECT_EQ(hotKeys.hotKey(DesktopBinding::showDesktop), off); // the desktop's default: none
    }
    DesktopSettings none(false, false, "");
    GSettingsHotKeys hotKeys(none.source()); // a folder without compiled schemas
    for (const auto binding : {DesktopBinding::showDesktop, DesktopBinding::switchToWorkspaceLeft,
                               DesktopBinding::switchToWorkspaceRight, DesktopBinding::switchApplications,
                               DesktopBinding::toggleOverview, DesktopBinding::toggleApplicationView}) {
        EXPECT_EQ(hotKeys.hotKey(binding), absent);
    }
}

} // namespace
} // namespace druvel::input
