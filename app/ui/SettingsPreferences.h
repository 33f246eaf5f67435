#pragma once

#include "hostcore/SettingsHostPreferences.h"
#include "hostcore/StoredSettingsHostPreferences.h"
#include "platform/PreferencesStore.h"

#include <memory>
#include <string_view>

namespace druvel::ui {

// The host settings as the settings window reads and writes them.
class SettingsPreferencesAccess : public hostcore::SettingsHostPreferences {
public:
    // Throws std::system_error when the setting cannot be stored.
    virtual void setClipboardSyncEnabled(bool enabled) = 0;
};

// The settings over the preferences store that the controller reads as well, so a change is seen
// at the next Hello: the same stored setting the controller's preferences read.
class SettingsStorePreferences final : public SettingsPreferencesAccess {
public:
    static constexpr std::string_view clipboardSyncEnabledKey =
        hostcore::StoredSettingsHostPreferences::clipboardSyncEnabledKey;

    explicit SettingsStorePreferences(std::shared_ptr<platform::PreferencesStore> store) : stored_(std::move(store)) {}

    // The stored value when it is a Boolean; true when absent or of any other type.
    bool clipboardSyncEnabled() const override { return stored_.clipboardSyncEnabled(); }
    void setClipboardSyncEnabled(bool enabled) override { stored_.setClipboardSyncEnabled(enabled); }

private:
    hostcore::StoredSettingsHostPreferences stored_;
};

} // namespace druvel::ui
