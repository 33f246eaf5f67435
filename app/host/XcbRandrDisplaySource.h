#pragma once

#include "app/host/XRandrDisplaySource.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace druvel::host {

// RandR 1.5 monitors of an X display over xcb. Each read opens a short connection of its own, so a
// server that went away and came back is read again; watching runs one more connection on one
// thread that selects RandR screen, CRTC and output change events on the root window and waits
// for them. Unreachable servers read as no monitor and cannot be watched.
class XcbRandrDisplaySource final : public XRandrDisplaySource {
public:
    // `displayName` empty: $DISPLAY.
    explicit XcbRandrDisplaySource(std::string displayName = {});
    ~XcbRandrDisplaySource() override;

    std::vector<RandrMonitorRecord> readMonitors() override;
    bool watch(std::function<void()> notice) override;
    void unwatch() override;

    struct Watch;

private:
    const std::string displayName_;
    std::mutex lock_;
    std::shared_ptr<Watch> watch_;
    std::thread thread_;
};

} // namespace druvel::host
