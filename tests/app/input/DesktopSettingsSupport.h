#pragma once

// Key-binding settings for tests: a private folder of compiled schemas (the window manager's
// bindings as Debian's gsettings-desktop-schemas ships them, and the shell's two bindings the host
// reads, with the shell's defaults) and a key file of values, read through GSettingsHotKeys.

#include "app/input/SymbolicHotKeyProviding.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace druvel::input::testing {

inline const std::filesystem::path windowManagerSchema =
    "/usr/share/glib-2.0/schemas/org.gnome.desktop.wm.keybindings.gschema.xml";

// The part of the shell's schema the host reads (the shell's schema is packaged only with the
// shell's data).
inline constexpr const char* shellSchema = R"(<?xml version="1.0" encoding="UTF-8"?>
<schemalist>
  <schema id="org.gnome.shell.keybindings" path="/org/gnome/shell/keybindings/">
    <key name="toggle-application-view" type="as">
      <default>["&lt;Super&gt;a"]</default>
    </key>
    <key name="toggle-overview" type="as">
      <default>["&lt;Super&gt;s"]</default>
    </key>
  </schema>
</schemalist>
)";

// Whether the schemas and the compiler are installed; CI=true makes their absence a failure.
inline std::string desktopSettingsSkipReason() {
    if (!std::filesystem::exists(windowManagerSchema)) {
        return windowManagerSchema.string() + " is missing (gsettings-desktop-schemas)";
    }
    if (access("/usr/bin/glib-compile-schemas", X_OK) != 0) {
        return "glib-compile-schemas is missing (libglib2.0-bin)";
    }
    return {};
}

inline bool desktopSettingsMustRun() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// A temporary folder with the compiled schemas asked for and a key file with `values` (groups of
// GVariant texts under the settings path), removed at the end.
class DesktopSettings {
public:
    DesktopSettings(bool windowManager, bool shell, const std::string& values) {
        folder_ = std::filesystem::temp_directory_path() /
                  ("druvel-bindings-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(folder_ / "schemas");
        if (windowManager) {
            std::filesystem::copy_file(windowManagerSchema, folder_ / "schemas" / windowManagerSchema.filename());
        }
        if (shell) {
            std::ofstream(folder_ / "schemas" / "org.gnome.shell.keybindings.gschema.xml") << shellSchema;
        }
        std::ofstream(folder_ / "values.ini") << values;
        if (windowManager || shell) {
            const std::string dir = (folder_ / "schemas").string();
            std::vector<std::string> args{"glib-compile-schemas", "--strict", dir};
            std::vector<char*> argv;
            for (auto& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            pid_t pid = 0;
            int status = -1;
            if (posix_spawn(&pid, "/usr/bin/glib-compile-schemas", nullptr, nullptr, argv.data(), environ) == 0) {
                waitpid(pid, &status, 0);
            }
            compiled_ = status == 0;
        }
    }
    ~DesktopSettings() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    DesktopSettings(const DesktopSettings&) = delete;
    DesktopSettings& operator=(const DesktopSettings&) = delete;

    bool compiled() const { return compiled_; }
    GSettingsHotKeys::Source source() const {
        return {(folder_ / "schemas").string(), (folder_ / "values.ini").string()};
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path folder_;
    bool compiled_ = false;
};

} // namespace druvel::input::testing

#define DRUVEL_REQUIRE_DESKTOP_SETTINGS()                                                              \
    if (const std::string reason = ::druvel::input::testing::desktopSettingsSkipReason(); !reason.empty()) { \
        if (::druvel::input::testing::desktopSettingsMustRun()) {                                     \
            FAIL() << reason;                                                                          \
        }                                                                                              \
        GTEST_SKIP() << reason;                                                                        \
    }
