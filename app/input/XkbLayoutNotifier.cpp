#include "app/input/XkbLayoutNotifier.h"

#include "app/input/XcbXkb.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace druvel::input {

namespace {
constexpr std::uint16_t layoutEvents =
    XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_NAMES_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
} // namespace

XkbLayoutNotifier::XkbLayoutNotifier(const std::string& displayName, std::function<void()> connectionLost)
    : connection_(displayName, std::move(connectionLost)) {
    xcb_connection_t* c = connection_.get();
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(c, &xcb_xkb_id);
    if (xkb == nullptr || xkb->present == 0) {
        throw X11Error(X11Error::Case::extensionMissing, "XKEYBOARD");
    }
    xkbFirstEvent_ = xkb->first_event;
    XcbReply<xcb_xkb_use_extension_reply_t> use(
        xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    if (!use || use->supported == 0) {
        throw X11Error(X11Error::Case::extensionMissing, "XKEYBOARD");
    }
    // Only group changes matter among state changes.
    xcb_xkb_select_events_details_t details{};
    details.affectState = XCB_XKB_STATE_PART_GROUP_STATE;
    details.stateDetails = XCB_XKB_STATE_PART_GROUP_STATE;
    const std::uint16_t all = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_NAMES_NOTIFY;
    xcb_xkb_select_events_aux(c, XCB_XKB_ID_USE_CORE_KBD, layoutEvents, 0, all, 0, 0, &details);
    if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw X11Error(X11Error::Case::requestFailed, "pipe");
    }
    xcb_flush(c);
    thread_ = std::thread([this] { run(); });
}

XkbLayoutNotifier::~XkbLayoutNotifier() {
    const char byte = 0;
    while (write(wakePipe_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    close(wakePipe_[0]);
    close(wakePipe_[1]);
}

KeyboardLayoutNotifying::Token XkbLayoutNotifier::addObserver(std::function<void()> observer) {
    std::lock_guard lock(lock_);
    const Token token = ++nextToken_;
    observers_.emplace(token, std::move(observer));
    return token;
}

void XkbLayoutNotifier::removeObserver(Token token) {
    std::lock_guard lock(lock_);
    observers_.erase(token);
}

void XkbLayoutNotifier::run() {
    xcb_connection_t* c = connection_.get();
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    for (;;) {
        // Events may already sit in xcb's buffer; read them before sleeping.
        bool changed = false;
        while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
            XcbReply<xcb_generic_event_t> event(raw);
            if ((event->response_type & 0x7F) != xkbFirstEvent_) {
                continue;
            }
            const std::uint8_t xkbType = reinterpret_cast<const std::uint8_t*>(event.get())[1];
            if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_NAMES_NOTIFY) {
                changed = true;
            } else if (xkbType == XCB_XKB_STATE_NOTIFY) {
                const auto* state = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event.get());
                changed = changed || (state->changed & XCB_XKB_STATE_PART_GROUP_STATE) != 0;
            }
        }
        if (changed) {
            notifyObservers();
        }
        if (connection_.lost()) {
            return; // the server went away: nothing more will change
        }
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
    }
}

void XkbLayoutNotifier::notifyObservers() {
    std::map<Token, std::function<void()>> observers;
    {
        std::lock_guard lock(lock_);
        observers = observers_;
    }
    for (auto& [token, observer] : observers) {
        observer();
    }
}

} // namespace druvel::input
