#pragma once

// The user's own shortcuts of the desktop features behind the system actions, as the desktop keeps
// them in its key-binding settings (GSettings, GNOME-compatible schemas):
//   org.gnome.desktop.wm.keybindings  show-desktop, switch-to-workspace-left, switch-to-workspace-right,
//                                     switch-applications
//   org.gnome.shell.keybindings       toggle-overview, toggle-application-view
// Each setting is a list of GTK accelerators; the first one that can be pressed here is the shortcut.

#include "app/input/DesktopChord.h"

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace druvel::input {

enum class DesktopBinding {
    showDesktop,
    switchToWorkspaceLeft,
    switchToWorkspaceRight,
    switchApplications,
    toggleOverview,
    toggleApplicationView,
};

// Where a binding is kept: the schema id and the key.
struct DesktopBindingSetting {
    const char* schema;
    const char* key;
};
DesktopBindingSetting settingOf(DesktopBinding binding);

// The desktop keeps no such setting (its schema is not installed).
struct SymbolicHotKeyAbsent {
    bool operator==(const SymbolicHotKeyAbsent&) const = default;
};
// The setting exists but names no shortcut that can be pressed (empty, "disabled").
struct SymbolicHotKeyDisabled {
    bool operator==(const SymbolicHotKeyDisabled&) const = default;
};
// The shortcut is on: this chord.
struct SymbolicHotKeyEnabled {
    DesktopChord chord;
    bool operator==(const SymbolicHotKeyEnabled&) const = default;
};
using SymbolicHotKey = std::variant<SymbolicHotKeyAbsent, SymbolicHotKeyDisabled, SymbolicHotKeyEnabled>;

class SymbolicHotKeyProviding {
public:
    virtual ~SymbolicHotKeyProviding() = default;

    virtual SymbolicHotKey hotKey(DesktopBinding binding) = 0;
};

// Reads the bindings through GIO, anew at every call. The schema is looked up in a schema source
// first, so a desktop without it reads as absent (creating settings of a missing schema would abort
// the process). Nothing is read before the first call.
class GSettingsHotKeys final : public SymbolicHotKeyProviding {
public:
    // Where the settings come from; both empty: the system's schemas and the user's settings
    // backend (GSETTINGS_BACKEND and GSETTINGS_SCHEMA_DIR apply).
    struct Source {
        // A folder with a compiled schema file, used instead of the system's schemas.
        std::string schemaDirectory;
        // A key file holding the values (GVariant text under the settings path as group), used
        // instead of the user's backend.
        std::string keyfile;
        // Whether a binding the user never set counts with the schema's default. The defaults are
        // GNOME's own, so they mean something only where a GNOME window manager reads them: under
        // another window manager an untouched binding reads as absent, and the window manager's own
        // requests are used instead of a chord nobody listens to.
        bool schemaDefaultsApply = true;
    };

    // Whether the running desktop's window manager reads the GNOME bindings, from
    // XDG_CURRENT_DESKTOP (a colon-separated list of names).
    static bool desktopUsesGnomeBindings(const char* currentDesktop);

    GSettingsHotKeys();
    explicit GSettingsHotKeys(Source source);
    ~GSettingsHotKeys() override;
    GSettingsHotKeys(const GSettingsHotKeys&) = delete;
    GSettingsHotKeys& operator=(const GSettingsHotKeys&) = delete;

    SymbolicHotKey hotKey(DesktopBinding binding) override;

    // The shortcut of one setting's value: the first accelerator that parses; disabled when there
    // is none.
    static SymbolicHotKey fromAccelerators(const std::vector<std::string>& accelerators);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace druvel::input
