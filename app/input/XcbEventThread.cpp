#include "app/input/XcbEventThread.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace druvel::input {

XcbEventThread::XcbEventThread(XcbConnection& connection, EventHandler onEvent, std::function<void()> afterEvents)
    : connection_(connection), onEvent_(std::move(onEvent)), afterEvents_(std::move(afterEvents)) {
    if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw X11Error(X11Error::Case::requestFailed, "pipe");
    }
    thread_ = std::thread([this] { run(); });
}

XcbEventThread::~XcbEventThread() {
    const char byte = 0;
    while (write(wakePipe_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    close(wakePipe_[0]);
    close(wakePipe_[1]);
}

void XcbEventThread::run() {
    xcb_connection_t* c = connection_.get();
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    for (;;) {
        // Events may already sit in xcb's buffer; read them before sleeping. Reading is also what
        // finds the end of the connection.
        while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
            XcbReply<xcb_generic_event_t> event(raw);
            if (onEvent_) {
                onEvent_(*event);
            }
        }
        if (afterEvents_) {
            afterEvents_();
        }
        if (connection_.lost()) {
            return; // the server went away: nothing more will come
        }
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
    }
}

} // namespace druvel::input
