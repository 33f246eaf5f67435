#pragma once

#include "platform/PendingNotice.h"
#include "platform/PreferencesStore.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

namespace druvel::platform {

// The user's preferences as one JSON object in one file, by default
// ${XDG_CONFIG_HOME:-~/.config}/druvel/preferences.json.
//
// The file is read once, on first use, and kept in memory; every change rewrites it whole and
// atomically (a temporary file beside it, written, flushed to disk with fsync, then renamed over the
// old one), so a crash leaves either the old or the new file, never a torn one. The folder is
// created 0700 and the file 0600. A file that cannot be parsed as a JSON object is renamed aside
// ("preferences.json.corrupt", then "-1", "-2", ...; an earlier one is never overwritten) and a
// fresh, empty store begins, so nothing is silently lost; the handler set with setSetAsideHandler
// hears of it once, with the new name. A file that exists but cannot be read
// reads as empty and refuses writes, for the same reason.
//
// Safe to use from any thread; one lock guards the cache and the file.
class JsonFilePreferencesStore final : public PreferencesStore {
public:
    explicit JsonFilePreferencesStore(std::filesystem::path file);

    // ${XDG_CONFIG_HOME}/druvel/preferences.json when XDG_CONFIG_HOME holds an absolute path,
    // otherwise ~/.config/druvel/preferences.json (home from HOME, else the password database).
    static std::filesystem::path defaultPath();
    // The same rule for given values of the two variables (null when unset).
    static std::filesystem::path defaultPath(const char* xdgConfigHome, const char* home);

    std::optional<nlohmann::json> value(std::string_view key) const override;
    void setValue(std::string_view key, nlohmann::json value) override;
    void removeValue(std::string_view key) override;

    const std::filesystem::path& path() const { return file_; }
    // Where an unparsable file was moved, when this store found one.
    std::optional<std::filesystem::path> setAsidePath() const;
    // Told where an unparsable file was moved, once, without the store's lock, on the thread that
    // first read the store; it must not throw. A file set aside before the handler was set is
    // reported at once.
    void setSetAsideHandler(std::function<void(const std::filesystem::path& movedTo)> handler);

private:
    // Loads the file into the cache unless it is there already; false when it cannot be.
    bool loadLocked() const;
    std::filesystem::path setAsideLocked() const;
    void writeLocked(const nlohmann::json& object);
    void change(std::string_view key, const std::optional<nlohmann::json>& value);

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    mutable std::optional<nlohmann::json> cache_;
    mutable std::error_code loadError_;
    mutable std::optional<std::filesystem::path> setAside_;
    mutable PendingNotice<std::filesystem::path> setAsideNotice_;
};

} // namespace druvel::platform
