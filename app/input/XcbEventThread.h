#pragma once

#include "app/input/XcbConnection.h"

#include <xcb/xcb.h>

#include <functional>
#include <thread>

namespace druvel::input {

// A thread that reads one connection's events until the connection breaks or the thread is
// stopped. It sleeps on the connection and a wake pipe; each event read goes to `onEvent`, and
// once xcb's buffer is empty `afterEvents` runs (both on the thread). A broken connection ends the
// thread and is told through the connection's own report (XcbConnection::lost). The connection
// must outlive the thread; nothing else may read its events meanwhile.
class XcbEventThread {
public:
    using EventHandler = std::function<void(const xcb_generic_event_t& event)>;

    // Starts reading at once. Throws X11Error when the wake pipe cannot be made.
    XcbEventThread(XcbConnection& connection, EventHandler onEvent, std::function<void()> afterEvents = {});
    // Wakes and joins the thread: neither handler runs after it returns.
    ~XcbEventThread();
    XcbEventThread(const XcbEventThread&) = delete;
    XcbEventThread& operator=(const XcbEventThread&) = delete;

private:
    void run();

    XcbConnection& connection_;
    EventHandler onEvent_;
    std::function<void()> afterEvents_;
    int wakePipe_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace druvel::input
