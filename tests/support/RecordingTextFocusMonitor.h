#pragma once

#include "hostcore/TextFocusMonitoring.h"

#include <functional>
#include <mutex>
#include <vector>

namespace druvel::testsupport {

// Records starts, display moves and stops; the test delivers focus reports while it runs.
class RecordingTextFocusMonitor final : public hostcore::TextFocusMonitoring {
public:
    void start(const protocol::DisplayInfo& display,
               std::function<void(const protocol::TextInputFocus&)> onUpdate) override {
        std::lock_guard lock(mutex_);
        starts_.push_back(display);
        onUpdate_ = std::move(onUpdate);
    }
    void updateDisplay(const protocol::DisplayInfo& display) override {
        std::lock_guard lock(mutex_);
        displayUpdates_.push_back(display);
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        ++stops_;
        onUpdate_ = nullptr;
    }

    // Delivers a report to the running generation; false when none runs.
    bool deliver(const protocol::TextInputFocus& focus) {
        std::function<void(const protocol::TextInputFocus&)> handler;
        {
            std::lock_guard lock(mutex_);
            handler = onUpdate_;
        }
        if (!handler) {
            return false;
        }
        handler(focus);
        return true;
    }

    std::vector<protocol::DisplayInfo> starts() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    std::vector<protocol::DisplayInfo> displayUpdates() const {
        std::lock_guard lock(mutex_);
        return displayUpdates_;
    }
    int stops() const {
        std::lock_guard lock(mutex_);
        return stops_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<protocol::DisplayInfo> starts_;
    std::vector<protocol::DisplayInfo> displayUpdates_;
    int stops_ = 0;
    std::function<void(const protocol::TextInputFocus&)> onUpdate_;
};

} // namespace druvel::testsupport
