#pragma once

#include <functional>

namespace druvel::platform {
class SerialQueue;
}

namespace druvel::addresses {

// Notices of changes of the machine's addresses or routes.
class HostAddressPathMonitoring {
public:
    virtual ~HostAddressPathMonitoring() = default;
    // Calls onChange on the queue after every change, from now on.
    virtual void start(platform::SerialQueue& queue, std::function<void()> onChange) = 0;
    // No further calls once this returns.
    virtual void stop() = 0;
};

} // namespace druvel::addresses
