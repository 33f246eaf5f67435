#pragma once

#include "hostcore/CursorUpdate.h"
#include "transport/TransportSession.h"

#include <functional>
#include <memory>
#include <mutex>

namespace druvel::session {

// The cursor monitor's output for one session, called on the monitor's queue: positions and
// shapes go straight to the transport, shape availability to the controller's closure (the client
// never sees it). Inactive after teardown; the lock guards only the flag.
class HostCursorForwarder {
public:
    HostCursorForwarder(std::shared_ptr<transport::TransportSession> transport,
                        std::function<void(hostcore::CursorShapeAvailability)> onAvailability);

    void forward(const hostcore::CursorUpdate& update);
    void deactivate();

private:
    std::shared_ptr<transport::TransportSession> transport_;
    std::function<void(hostcore::CursorShapeAvailability)> onAvailability_;
    mutable std::mutex mutex_;
    bool active_ = true;
};

// The text-focus monitor's output for one session, sent as textInputFocus messages while active.
class HostTextFocusForwarder {
public:
    explicit HostTextFocusForwarder(std::shared_ptr<transport::TransportSession> transport);

    void forward(const protocol::TextInputFocus& focus);
    void deactivate();

private:
    std::shared_ptr<transport::TransportSession> transport_;
    mutable std::mutex mutex_;
    bool active_ = true;
};

} // namespace druvel::session
