#pragma once

#include "app/ui/SettingsLoginItemService.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace druvel::ui {

// The login item as an autostart entry of the desktop session:
// <config home>/autostart/dev.druvel.host.desktop, naming this program by its absolute path.
//
// Status: notFound when this program's own path cannot be resolved to an existing executable (it
// was replaced or deleted while running) or when the entry's program no longer exists; enabled
// when our entry is present and not hidden or switched off; notRegistered otherwise. The session
// never asks for approval, so requiresApproval does not occur.
class XdgAutostartLoginItem final : public SettingsLoginItemService {
public:
    static constexpr std::string_view fileName = "dev.druvel.host.desktop";
    // Marks the entry as ours.
    static constexpr std::string_view ownerKey = "X-Druvel-LoginItem";

    struct Options {
        // The configuration folder ($XDG_CONFIG_HOME, or ~/.config).
        std::filesystem::path configHome;
        // This program's absolute path; none when it cannot be resolved.
        std::function<std::optional<std::filesystem::path>()> executablePath;
        // Shows a folder to the user (the toolkit's file manager hand-off).
        std::function<void(const std::filesystem::path&)> openFolder;
    };

    explicit XdgAutostartLoginItem(Options options);

    // The configuration folder from the environment: an absolute $XDG_CONFIG_HOME, else
    // $HOME/.config; none without either.
    static std::optional<std::filesystem::path> configHomeFromEnvironment();
    // /proc/self/exe resolved; none when it cannot be read, names a deleted file, or is not an
    // executable regular file.
    static std::optional<std::filesystem::path> currentExecutable();

    // The Exec value for a program path, quoted and escaped by the desktop-entry rules (double
    // quotes; \ " ` $ escaped inside them; % doubled; backslashes doubled once more as the key
    // file's string escape). None for a path with a line break, which no entry can carry.
    static std::optional<std::string> execValue(const std::filesystem::path& program);
    // The program path an Exec value names (its first argument), undoing execValue.
    static std::optional<std::string> programOfExec(std::string_view exec);

    std::filesystem::path entryPath() const;

    SettingsLoginItemStatus status() const override;
    // Writes the entry atomically (mode 0644). Throws std::system_error; a failure in the autostart
    // folder as std::filesystem::filesystem_error whose first path is that folder.
    void registerItem() override;
    // Removes the entry; an absent entry is success. Throws as registerItem does.
    void unregisterItem() override;
    void openSystemSettings() override;

private:
    Options options_;
};

} // namespace druvel::ui
