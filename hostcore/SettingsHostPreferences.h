#pragma once

namespace druvel::hostcore {

// The user's host settings as the controller reads them.
class SettingsHostPreferences {
public:
    virtual ~SettingsHostPreferences() = default;

    // Read afresh at every Hello; true when the setting was never stored.
    virtual bool clipboardSyncEnabled() const = 0;
};

} // namespace druvel::hostcore
