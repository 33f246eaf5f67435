#pragma once

#include "app/input/XcbConnection.h"
#include "app/input/XcbEventThread.h"

#include <functional>
#include <string>

namespace druvel::root {

// Watches the X display through a connection of its own and tells once when that connection
// breaks: the server ended (the session closed, the server was killed) or dropped its clients.
// The console front end's counterpart of the tray's own connection to the display. A thread of
// its own sleeps on the connection and a wake pipe; nothing is asked of the server, and a server
// that stops answering is not taken for one that went away.
class DisplayWatch {
public:
    // `displayName` empty: $DISPLAY. `onLost` runs once, on the watch's thread. Throws
    // input::X11Error when no connection can be made.
    DisplayWatch(const std::string& displayName, std::function<void()> onLost);
    // Stops and joins the thread (the last member); onLost does not run after it returns.
    DisplayWatch(const DisplayWatch&) = delete;
    DisplayWatch& operator=(const DisplayWatch&) = delete;

private:
    input::XcbConnection connection_;
    input::XcbEventThread events_;
};

} // namespace druvel::root
