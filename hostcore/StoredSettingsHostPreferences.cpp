#include "hostcore/StoredSettingsHostPreferences.h"

#include <utility>

namespace druvel::hostcore {

StoredSettingsHostPreferences::StoredSettingsHostPreferences(std::shared_ptr<platform::PreferencesStore> defaults)
    : defaults_(std::move(defaults)) {}

bool StoredSettingsHostPreferences::clipboardSyncEnabled() const {
    const std::optional<nlohmann::json> stored = defaults_->value(clipboardSyncEnabledKey);
    if (!stored || !stored->is_boolean()) {
        return true;
    }
    return stored->get<bool>();
}

void StoredSettingsHostPreferences::setClipboardSyncEnabled(bool enabled) {
    defaults_->setValue(clipboardSyncEnabledKey, enabled);
}

} // namespace druvel::hostcore
