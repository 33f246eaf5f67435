#pragma once

#include "app/host/XRandrDisplaySource.h"

#include <atomic>

namespace druvel::testsupport {

// A display server in memory: the test sets the monitors, and notify() delivers one
// reconfiguration notice as the server's event thread would. Set the monitors and the watch
// outcome before the provider is made; notify() may then be called from any thread.
class FakeRandrDisplaySource final : public host::XRandrDisplaySource {
public:
    std::vector<host::RandrMonitorRecord> monitors;
    bool watchSucceeds = true;
    std::atomic<int> reads{0};
    std::atomic<int> unwatches{0};

    std::vector<host::RandrMonitorRecord> readMonitors() override {
        ++reads;
        return monitors;
    }
    bool watch(std::function<void()> notice) override {
        if (!watchSucceeds) {
            return false;
        }
        notice_ = std::move(notice);
        return true;
    }
    void unwatch() override {
        ++unwatches;
        notice_ = nullptr;
    }

    bool watching() const { return static_cast<bool>(notice_); }
    void notify() {
        if (notice_) {
            notice_();
        }
    }

private:
    std::function<void()> notice_;
};

} // namespace druvel::testsupport
