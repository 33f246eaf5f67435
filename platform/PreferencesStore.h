#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace druvel::platform {

// The user's settings as one flat map from keys to JSON values, shared by every part of the
// application that keeps a setting (the clipboard setting, the known-host lists of the client role).
// Implementations are safe to call from any thread; a read sees every write that returned before it.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;

    // The value stored under the key, or none when the key was never written or was removed.
    virtual std::optional<nlohmann::json> value(std::string_view key) const = 0;
    // Stores the value under the key, replacing any earlier one. Throws std::system_error when the
    // store cannot be written; the earlier value then stays in place.
    virtual void setValue(std::string_view key, nlohmann::json value) = 0;
    // Removes the key; removing a key that is not there does nothing.
    virtual void removeValue(std::string_view key) = 0;
};

} // namespace druvel::platform
