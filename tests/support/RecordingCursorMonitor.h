#pragma once

#include "hostcore/CursorMonitoring.h"

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace druvel::testsupport {

// Records starts, display moves and stops, and lets the test deliver updates as the monitor queue
// would; nothing is delivered after stop, as the real monitor promises.
class RecordingCursorMonitor final : public hostcore::CursorMonitoring {
public:
    void start(const protocol::DisplayInfo& display, std::function<protocol::InputSequence()> lastApplied,
               std::function<void(const hostcore::CursorUpdate&)> onUpdate) override {
        std::lock_guard lock(mutex_);
        starts_.push_back(display);
        lastApplied_ = std::move(lastApplied);
        onUpdate_ = std::move(onUpdate);
    }
    void updateDisplay(const protocol::DisplayInfo& display) override {
        std::lock_guard lock(mutex_);
        displayUpdates_.push_back(display);
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        ++stops_;
        lastApplied_ = nullptr;
        onUpdate_ = nullptr;
    }

    // Delivers an update to the running generation; false when none runs.
    bool deliver(const hostcore::CursorUpdate& update) {
        std::function<void(const hostcore::CursorUpdate&)> handler;
        {
            std::lock_guard lock(mutex_);
            handler = onUpdate_;
        }
        if (!handler) {
            return false;
        }
        handler(update);
        return true;
    }
    // What the running generation's lastApplied closure reports.
    std::optional<protocol::InputSequence> readLastApplied() {
        std::function<protocol::InputSequence()> read;
        {
            std::lock_guard lock(mutex_);
            read = lastApplied_;
        }
        return read ? std::optional(read()) : std::nullopt;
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
    std::function<protocol::InputSequence()> lastApplied_;
    std::function<void(const hostcore::CursorUpdate&)> onUpdate_;
};

} // namespace druvel::testsupport
