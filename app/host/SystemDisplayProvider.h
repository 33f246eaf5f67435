#pragma once

#include "app/host/XRandrDisplaySource.h"
#include "hostcore/HostDisplayProviding.h"
#include "platform/SerialQueue.h"

#include <memory>
#include <mutex>

namespace druvel::host {

// The host's displays as DisplayInfo records, read from the display server through an
// XRandrDisplaySource.
//
// The list is read at construction and again after reconfiguration notices; a burst of notices
// (one reconfiguration reports its screen, CRTC and output changes separately) gives one refresh
// on the provider's queue, which replaces the cached list as a whole and then calls the change
// handler. The cache and the handler sit under one lock, never held while calling the handler or
// the source, so any thread may read the list or replace the handler.
//
// Records: the id is the monitor's first output; the uuid comes from the EDID (one display keeps
// it across reconnections and restarts), else 12 zero bytes and the id big-endian; the name is the
// EDID's product name, else the monitor's name, else "內建顯示器" for a laptop panel and
// "顯示器 <id>" otherwise; one point is one pixel; a mode without timings counts as 60 Hz; the
// primary monitor is main, else the first. A monitor that covers exactly the area of an earlier one
// mirrors it and is left out. At most 32 monitors are read.
class SystemDisplayProvider final : public hostcore::HostDisplayProviding,
                                    public std::enable_shared_from_this<SystemDisplayProvider> {
public:
    static constexpr std::size_t maximumDisplays = 32;

    // Reads the list on the calling thread, then watches the source. Refreshes run on `queue`.
    static std::shared_ptr<SystemDisplayProvider> make(std::shared_ptr<platform::SerialQueue> queue,
                                                       std::shared_ptr<XRandrDisplaySource> source);
    ~SystemDisplayProvider() override;

    std::vector<protocol::DisplayInfo> currentDisplays() const override;
    void setChangeHandler(std::function<void()> handler) override;

    // Whether reconfiguration notices reach the provider (watching the source succeeded).
    bool registered() const { return registered_; }

    // The DisplayInfo list for monitor records as the server lists them.
    static std::vector<protocol::DisplayInfo> makeDisplays(const std::vector<RandrMonitorRecord>& monitors);
    static protocol::DisplayInfo makeDisplayInfo(const RandrMonitorRecord& monitor, std::uint32_t mainDisplay);
    static protocol::UUID displayUUID(const RandrMonitorRecord& monitor);

private:
    struct State {
        std::vector<protocol::DisplayInfo> displays;
        std::function<void()> handler;
        bool refreshScheduled = false;
    };

    SystemDisplayProvider(std::shared_ptr<platform::SerialQueue> queue, std::shared_ptr<XRandrDisplaySource> source);

    void reconfigurationCallback();
    void scheduleRefresh();
    void refresh();
    std::vector<protocol::DisplayInfo> readDisplays();

    const std::shared_ptr<platform::SerialQueue> queue_;
    const std::shared_ptr<XRandrDisplaySource> source_;
    mutable std::mutex lock_;
    State state_;
    bool registered_ = false;
};

} // namespace druvel::host
