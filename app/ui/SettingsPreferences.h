#pragma once

#include "hostcore/SettingsHostPreferences.h"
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
// at the next Hello.
class SettingsStorePreferences final : public SettingsPreferencesAccess {
public:
    static constexpr std::string_view clipboardSyncEnabledKey = "dev.druvel.host.settings.clipboardSyncEnabled";

    explicit SettingsStorePreferences(std::shared_ptr<platform::PreferencesStore> store) : store_(std::move(store)) {}

    // The stored value when it is a Boolean; true when absent or of any other type.
    bool clipboardSyncEnabled() const override {
        const auto value = store_->value(clipboardSyncEnabledKey);
        return value && value->is_boolean() ? value->get<bool>() : true;
    }

    void setClipboardSyncEnabled(bool enabled) override { store_->setValue(clipboardSyncEnabledKey, enabled); }

private:
    std::shared_ptr<platform::PreferencesStore> store_;
};

} // namespace druvel::ui
