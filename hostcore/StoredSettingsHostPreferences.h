#pragma once

#include "hostcore/SettingsHostPreferences.h"
#include "platform/PreferencesStore.h"

#include <memory>
#include <string_view>

namespace druvel::hostcore {

// The host settings kept in the preferences store. The controller and the settings model each
// hold one over the same store, so a change made in the settings window is read at the next Hello.
class StoredSettingsHostPreferences final : public SettingsHostPreferences {
public:
    static constexpr std::string_view clipboardSyncEnabledKey = "dev.druvel.host.settings.clipboardSyncEnabled";

    explicit StoredSettingsHostPreferences(std::shared_ptr<platform::PreferencesStore> defaults);

    // The stored Boolean; true when the key is absent or holds anything but a Boolean.
    bool clipboardSyncEnabled() const override;
    // Stores the setting; throws std::system_error when the store cannot be written.
    void setClipboardSyncEnabled(bool enabled);

    const std::shared_ptr<platform::PreferencesStore>& defaults() const { return defaults_; }

private:
    const std::shared_ptr<platform::PreferencesStore> defaults_;
};

} // namespace druvel::hostcore
