#pragma once

#include "hostcore/SettingsHostPreferences.h"

#include <atomic>

namespace druvel::testsupport {

// Host settings the test sets; counts reads, since the controller reads them afresh at every Hello.
class FakeSettingsHostPreferences final : public hostcore::SettingsHostPreferences {
public:
    bool clipboardSyncEnabled() const override {
        reads_.fetch_add(1);
        return enabled_.load();
    }

    void setClipboardSyncEnabled(bool enabled) { enabled_.store(enabled); }
    int reads() const { return reads_.load(); }

private:
    std::atomic<bool> enabled_{true};
    mutable std::atomic<int> reads_{0};
};

} // namespace druvel::testsupport
