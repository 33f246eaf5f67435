#pragma once

#include "app/addresses/HostAddressPathMonitoring.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace druvel::addresses {

// Path changes from the kernel's routing messages (rtnetlink): a reader thread listens for address,
// link and route messages, waits until they have been quiet for the coalescing interval, and calls
// back only when the set of interface addresses or of default routes really changed (an IPv6
// lifetime refresh is no change). One call comes right after start. Stop joins the thread; no call
// runs after it returns.
class NetlinkHostAddressMonitor final : public HostAddressPathMonitoring {
public:
    explicit NetlinkHostAddressMonitor(std::chrono::milliseconds coalescing = std::chrono::milliseconds(250));
    ~NetlinkHostAddressMonitor() override;

    NetlinkHostAddressMonitor(const NetlinkHostAddressMonitor&) = delete;
    NetlinkHostAddressMonitor& operator=(const NetlinkHostAddressMonitor&) = delete;

    // Does nothing when already started or when the routing socket cannot be opened.
    void start(platform::SerialQueue& queue, std::function<void()> onChange) override;
    void stop() override;

private:
    void run(platform::SerialQueue& queue, std::function<void()> onChange);

    std::chrono::milliseconds coalescing_;
    int socket_ = -1;
    int stopEvent_ = -1;
    std::thread reader_;
    std::shared_ptr<std::atomic<bool>> active_;
};

} // namespace druvel::addresses
