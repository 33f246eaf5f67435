#pragma once

#include "platform/PreferencesStore.h"

#include <map>
#include <mutex>

namespace druvel::platform {

// The in-memory twin of the preferences file, for tests and for a run that must leave no file behind.
class InMemoryPreferencesStore final : public PreferencesStore {
public:
    std::optional<nlohmann::json> value(std::string_view key) const override {
        std::lock_guard lock(mutex_);
        auto found = values_.find(key);
        if (found == values_.end()) {
            return std::nullopt;
        }
        return found->second;
    }

    void setValue(std::string_view key, nlohmann::json value) override {
        std::lock_guard lock(mutex_);
        values_.insert_or_assign(std::string(key), std::move(value));
    }

    void removeValue(std::string_view key) override {
        std::lock_guard lock(mutex_);
        auto found = values_.find(key);
        if (found != values_.end()) {
            values_.erase(found);
        }
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json, std::less<>> values_;
};

} // namespace druvel::platform
