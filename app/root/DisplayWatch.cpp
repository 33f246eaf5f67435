#include "app/root/DisplayWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace druvel::root {

DisplayWatch::DisplayWatch(const std::string& displayName, std::function<void()> onLost)
    : connection_(displayName, std::move(onLost)) {
    if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw input::X11Error(input::X11Error::Case::requestFailed, "pipe");
    }
    thread_ = std::thread([this] { run(); });
}

DisplayWatch::~DisplayWatch() {
    const char byte = 0;
    while (write(wakePipe_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    close(wakePipe_[0]);
    close(wakePipe_[1]);
}

void DisplayWatch::run() {
    xcb_connection_t* c = connection_.get();
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    for (;;) {
        // Reading is what finds the end of the connection; no events are selected, so whatever
        // else comes (an error of a request never made, a mapping notice) is dropped.
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            std::free(event);
        }
        if (connection_.lost()) {
            return;
        }
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
    }
}

} // namespace druvel::root
