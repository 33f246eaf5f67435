#include "app/input/XkbLayoutNotifier.h"

#include "app/input/XcbXkb.h"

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
    xcb_flush(c);
    events_.emplace(connection_, [this](const xcb_generic_event_t& event) { read(event); },
                    [this] {
                        if (std::exchange(changed_, false)) {
                            notifyObservers();
                        }
                    });
}

XkbLayoutNotifier::~XkbLayoutNotifier() = default;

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

void XkbLayoutNotifier::read(const xcb_generic_event_t& event) {
    if ((event.response_type & 0x7F) != xkbFirstEvent_) {
        return;
    }
    const std::uint8_t xkbType = reinterpret_cast<const std::uint8_t*>(&event)[1];
    if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_NAMES_NOTIFY) {
        changed_ = true;
    } else if (xkbType == XCB_XKB_STATE_NOTIFY) {
        const auto* state = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(&event);
        changed_ = changed_ || (state->changed & XCB_XKB_STATE_PART_GROUP_STATE) != 0;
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
